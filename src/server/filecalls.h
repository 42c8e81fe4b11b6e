#pragma once

class Service;

// The file calls: the caller's files of a folder, one record of the caller's, the public
// search, store (the bytes streamed in), download (streamed out, with ranges), delete, and the
// public and personal shares. Each acts only on what the token's account may reach.
void addFileCalls(Service &service);
