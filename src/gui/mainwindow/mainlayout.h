#pragma once

// The main window lays out its controls itself on every resize. Everything here is in twips
// (1/1440 inch) as single-precision numbers, so that the rules read as they were designed.

struct TwipRect {
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
    float right() const { return left + width; }
    float bottom() const { return top + height; }
    bool operator==(const TwipRect &o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

// Sizes the rules read but never set, and the rules' own constants.
struct DesignSizes {
    float leftPaneWidth = 1935; // Picture1
    float dividerWidth = 60;    // Picture5
    float avatarHeight = 780;   // Image3
    float searchHeight = 310;   // Text2
    float nameHeight = 405;     // Text1
    float buttonHeight = 255;   // Command3 (the button row)
    float coolBarHeight = 795;  // CoolBar1(0)
    float statusBarHeight = 375;
    float searchNarrower = 375;
    float searchOverlap = 32;
    float buttonWidth = 625;
    // The design client area.
    float clientWidth = 9960;
    float clientHeight = 6885;
};

// Rectangles of every placed control. Those inside a pane are relative to that pane
// (Picture1, Picture2 or Picture3); the others are relative to the client area.
struct MainLayout {
    TwipRect coolBar;   // CoolBar1(0)
    TwipRect picture2;  // band child of the cool bar
    TwipRect toolbar1;  // inside Picture2
    TwipRect picture1;  // left pane
    TwipRect picture3;  // right pane
    TwipRect picture5;  // divider
    TwipRect lv;        // inside Picture3
    TwipRect image2;    // inside Picture3
    TwipRect image3;    // inside Picture1
    TwipRect text2;     // inside Picture1
    TwipRect command2;  // inside Picture1
    TwipRect tv;        // inside Picture1
    TwipRect command3;  // inside Picture1
    TwipRect command4;  // inside Picture1
    TwipRect command1;  // inside Picture1
    TwipRect text1;     // inside Picture1
    TwipRect statusBar; // docked at the bottom of the client area

    bool operator==(const MainLayout &o) const;
};

// The controls as they stand before the first resize: the design layout.
MainLayout designLayout(const DesignSizes &sizes = DesignSizes());

// Applies the resize rules to the layout the window has now, for a client area of
// clientWidth x clientHeight. A rule that would give a control a negative width or height
// leaves that size as it was, and the rules after it read the size it kept.
MainLayout layoutMainWindow(float clientWidth, float clientHeight, const MainLayout &current,
                            const DesignSizes &sizes = DesignSizes());
