/*
 * Turns the SVG drawings bundled in the resources into icons and pixmaps for the tree, toolbar,
 * list and headers, and paints scalable drawings into panes. Numbered images are looked up 1-based
 * in a fixed name list per folder, so a number outside its list gives an empty icon. render
 * rasterises at the screen's device pixel ratio. drawFitted keeps one parsed renderer per resource
 * for the program's life. Both register the resource bundle once before first use.
 */
#include "artwork.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

static void initResources() {
    Q_INIT_RESOURCE(resources);
}

namespace Artwork {

QPixmap render(const QString &resource, const QSize &size) {
    // The static initialiser runs initResources once, on the first call, before any resource path
    // is read.
    static const bool once = (initResources(), true);
    Q_UNUSED(once);
    // Without a GUI application the ratio falls back to 1. At ratio 2, a 16 x 16 request gives a
    // 32 x 32 pixmap that still lays out as 16 x 16.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pm(size * ratio);
    pm.fill(Qt::transparent);
    QSvgRenderer svg(resource);
    // An unreadable resource leaves the pixmap fully transparent rather than failing.
    if (svg.isValid()) {
        QPainter p(&pm);
        svg.render(&p);
    }
    pm.setDevicePixelRatio(ratio);
    return pm;
}

QIcon icon(const QString &resource, const QSize &size) {
    QIcon out;
    out.addPixmap(render(resource, size));
    return out;
}

namespace {
QString pick(const QStringList &names, int number, const QString &folder) {
    if (number < 1 || number > names.size())
        return QString();
    // For example, number 2 in the tree list gives :/images/tree/folder.svg.
    return QStringLiteral(":/images/") + folder + QLatin1Char('/') + names.at(number - 1) +
           QStringLiteral(".svg");
}
} // namespace

QIcon nodeImage(int number) {
    static const QStringList names = {QStringLiteral("newfolder"), QStringLiteral("folder"),
                                      QStringLiteral("subfolder"), QStringLiteral("user"),
                                      QStringLiteral("openfolder")};
    const QString r = pick(names, number, QStringLiteral("tree"));
    return r.isEmpty() ? QIcon() : icon(r, QSize(16, 16));
}

QIcon nodeIcon(int image, int selectedImage) {
    QIcon out = nodeImage(image);
    if (selectedImage > 0) {
        // The selected look is set for both the on and off states, replacing the normal image
        // while the node is selected.
        const QPixmap sel = nodeImage(selectedImage).pixmap(QSize(16, 16));
        out.addPixmap(sel, QIcon::Selected, QIcon::Off);
        out.addPixmap(sel, QIcon::Selected, QIcon::On);
    }
    return out;
}

QIcon toolbarImage(int number) {
    static const QStringList names = {QStringLiteral("store"),  QStringLiteral("download"),
                                      QStringLiteral("search"), QStringLiteral("share"),
                                      QStringLiteral("give"),   QStringLiteral("lock"),
                                      QStringLiteral("delete")};
    const QString r = pick(names, number, QStringLiteral("toolbar"));
    return r.isEmpty() ? QIcon() : icon(r, QSize(40, 40));
}

QIcon itemImage(int number) {
    static const QStringList names = {QStringLiteral("text"), QStringLiteral("file")};
    const QString r = pick(names, number, QStringLiteral("list"));
    return r.isEmpty() ? QIcon() : icon(r, QSize(16, 16));
}

QIcon headerImage(int number) {
    static const QStringList names = {QStringLiteral("name"), QStringLiteral("size"),
                                      QStringLiteral("time"), QStringLiteral("remark")};
    const QString r = pick(names, number, QStringLiteral("header"));
    if (r.isEmpty())
        return QIcon();
    // Drawn at 40 x 40 and at the size the header shows it.
    QIcon out = icon(r, QSize(40, 40));
    // With a second size added, QIcon can pick the closer pixmap instead of scaling the 40 x 40
    // drawing down.
    out.addPixmap(render(r, QSize(16, 16)));
    return out;
}

QPixmap defaultAvatar() {
    return render(QStringLiteral(":/images/avatar.svg"), QSize(372, 150));
}

QString welcomeDrawing() {
    return QStringLiteral(":/images/welcome.svg");
}

void drawFitted(QPainter *painter, const QString &resource, const QRectF &box) {
    static const bool once = (initResources(), true);
    Q_UNUSED(once);
    // Parsed once each, kept for the program's life: a pane repaints on every resize.
    static auto *const drawings = new QHash<QString, QSvgRenderer *>;
    // The reference into the hash lets a first lookup create an empty entry and store the new
    // renderer in place.
    QSvgRenderer *&svg = (*drawings)[resource];
    if (!svg) {
        svg = new QSvgRenderer(resource);
        svg->setAspectRatioMode(Qt::KeepAspectRatio);
    }
    if (svg->isValid())
        svg->render(painter, box);
}

} // namespace Artwork
