#pragma once

#include "fileops/filetransfers.h"

class StoreChannel;

// The file transfers of a deployment that holds the database and the store account: each call
// opens a database connection of its own and takes a store connection, kept for the next call
// when it ends cleanly.
class DirectTransfers : public FileTransfers {
public:
    Result removeFile(const Removal &removal, Removed *removed) override;

private:
    static Result removeFile(const Removal &removal, StoreChannel &channel, Removed *removed);
};
