// The page's files, embedded in the binary at build time. Only these are
// served; nothing is read from the file system.
#pragma once

#include <cstddef>
#include <string>

struct WebAsset {
    const char* path;  // "/app.js"
    const char* type;  // content type
    const unsigned char* data;
    size_t size;
};

// The asset at a request path ("/" is "/index.html"), or null.
const WebAsset* findWebAsset(const std::string& path);
