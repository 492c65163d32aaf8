// A preloaded stand-in for xcb_connect: while the file that VELARO_REFUSE_CONNECT names exists, a connect
// made on any thread but the process's main one fails as xcb's connect to a server that refuses new clients
// does (a connection in xcb's error state), and adds a byte to that file; otherwise, and on the main thread,
// it is xcb's own connect.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

extern "C" xcb_connection_t* xcb_connect(const char* display, int* screen) {
    using Connect = xcb_connection_t* (*)(const char*, int*);
    using ConnectToFd = xcb_connection_t* (*)(int, xcb_auth_info_t*);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "xcb_connect"));
    static const auto toFd = reinterpret_cast<ConnectToFd>(dlsym(RTLD_NEXT, "xcb_connect_to_fd"));
    const char* refusing = std::getenv("VELARO_REFUSE_CONNECT");
    if (refusing && gettid() != getpid()) {
        // The file gone (or never made) is the server taking clients again.
        if (const int fd = open(refusing, O_WRONLY | O_APPEND | O_CLOEXEC); fd >= 0) {
            (void)!write(fd, "r", 1);
            close(fd);
            // xcb's connect on a descriptor it cannot use gives back the same error connection as a refused
            // setup: XCB_CONN_ERROR, freed by xcb_disconnect.
            return toFd(-1, nullptr);
        }
    }
    return real(display, screen);
}
