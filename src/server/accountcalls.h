#pragma once

class Service;

// Registration, sign-in and sign-out, the remembered sign-in, the password change, the sign-in
// record, the level and the avatar, under /v1. Every call but registration and the sign-ins
// acts on the account of the token it bears and takes no account name from the request.
void addAccountCalls(Service &service);
