#pragma once

#include "clock.h"
#include "config.h"
#include "prompter.h"
#include "session.h"
#include "storage.h"

// What a window or an operation needs of the running program, handed in through its
// constructor. The application object owns every piece.
struct AppContext {
    Session &session;
    Prompter &prompter;
    const Config &config;
    Clock &clock;
    // The accounts, folders and file catalogue of the deployment.
    Storage &storage;
};
