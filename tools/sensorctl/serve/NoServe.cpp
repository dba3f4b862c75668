// The build without the server.
#include "Serve.h"

bool serveAvailable() {
    return false;
}

int runServe(Session&, const ServeOutput&, ServedFace*) {
    return 1;
}
