#pragma once

class Service;

// The folder calls: the caller's folders, a new one, and the removal of one.
void addFolderCalls(Service &service);
