// The sockets and line protocol shared by the workstation client library and the
// listener: one small layer over Winsock and POSIX sockets, and the field escaping of
// the protocol described in atmi.h. Every function may be called from any thread.
#ifndef WTUXWS32_WSNET_H
#define WTUXWS32_WSNET_H

#include <cstdint>
#include <string>
#include <vector>

namespace wsnet {

typedef intptr_t Socket;
const Socket kNoSocket = -1;
const size_t kMaxLine = 4096;

// Winsock start-up (once per process, never undone); true on POSIX.
bool Startup();

// A connected TCP socket to host:port (name or numeric address), or kNoSocket when no
// address of the host accepts within timeoutMs.
Socket Connect(const std::string& host, const std::string& port, int timeoutMs);
// A listening socket on bindAddress:port (port 0: a free one), or kNoSocket.
Socket Listen(const std::string& bindAddress, uint16_t port);
uint16_t LocalPort(Socket s);
// Waits at most timeoutMs for a connection; kNoSocket when none came. peer receives
// "address:port" of the client.
Socket Accept(Socket listener, int timeoutMs, std::string* peer);
void Close(Socket s);

// Receive time-out of every later ReadLine on the socket (0: wait for ever).
void SetReceiveTimeout(Socket s, int timeoutMs);
bool SendAll(Socket s, const std::string& bytes);
// One line without its "\n" (a "\r" before it is dropped). false on end of stream,
// time-out, error, or a line longer than kMaxLine.
bool ReadLine(Socket s, std::string& line);
// ReadLine that gives up when the whole line has not come within timeoutMs, however the
// peer spaces its bytes.
bool ReadLineWithin(Socket s, std::string& line, int timeoutMs);

// Protocol fields: escape one field, split a line at blanks and unescape each field
// (false when an escape is malformed).
std::string EscapeField(const std::string& raw);
bool SplitFields(const std::string& line, std::vector<std::string>& fields);

}  // namespace wsnet

#endif
