// The local proxy: a request that no file serves is handed to the
// program's own TCP service on the loopback interface. The request line
// and the header block go first, unchanged, then the bytes are relayed both
// ways as they come until the program closes its side or the transmit time
// runs out. When the client closes its side, the program's connection is
// shut for writing, so that the program sees the end of the request and its
// answer still reaches the client. The program writes the whole response.
#pragma once

#include "libraries/tcp/httpd/datstruct.h"

// 0 after a relay, -1 when the program's service could not be reached (the
// client then gets no response).
int LocalProxy_Handler(Request* r);
// Closes the socket the calling thread keeps for its next connection to
// the program, if any (a thread that is to end calls it, so that its
// descriptor is not left open past the thread's last count).
void LocalProxy_DropKeptSocket();
// Connects up to tries times, pausing milliseconds after each refused try;
// the socket, or a value below 1 (0 when no try was made).
int ConnectToLocalProxy(const char* host, int port, int tries, int pause);
// Relays between the client and the program for at most seconds in all.
// How it ended: 1 time out, 2 failure reading the client, 3 short send to
// the client, 5 failure or 7 close reading the program, 6 short send to the
// program, 8 failed wait.
int DoWork(int client, int proxy, int seconds, int clientOpen);
// A hook that sets nothing; 0.
int SetSocketTimeouts(int socket, int value);
