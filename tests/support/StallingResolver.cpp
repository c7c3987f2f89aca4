// Loaded with LD_PRELOAD into a child test process: a lookup of the name in
// VORN_STALL_RESOLVER_HOST waits twenty seconds and then fails, as a lookup whose DNS server never
// answers does, without any packet leaving the machine. Every other lookup goes to the C library.

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Looked up by the child process to make sure no lookup of the stalled name reaches a real
// resolver.
extern "C" const int vornStallingResolverLoaded = 1;

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** found) {
    const char* stalled = std::getenv("VORN_STALL_RESOLVER_HOST");
    const bool numericOnly = hints && (hints->ai_flags & AI_NUMERICHOST);
    if (node && stalled && std::strcmp(node, stalled) == 0 && !numericOnly) {
        sleep(20);
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(node, service, hints, found);
}
