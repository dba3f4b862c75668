// Pictures written as JPEG (libjpeg-turbo) or PNG (libpng).
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Picture.h"

namespace picsim {

namespace {

// A dot before the last slash belongs to a directory, so "a.d/file" has no extension, while
// "x.JPG" gives "jpg".
std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string ext = path.substr(dot + 1);
    // Taking the character as unsigned keeps bytes above 127 from reaching tolower as negative
    // values, which is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The encoders read the pixels through raw pointers, so the buffer must match the size exactly: 4
// x 2 pixels need 24 bytes.
bool validImage(const Image& img, std::string& error) {
    if (img.width <= 0 || img.height <= 0 ||
        img.rgb.size() != static_cast<size_t>(img.width) * img.height * 3) {
        error = "no picture to encode";
        return false;
    }
    return true;
}

}  // namespace

bool encodeJpeg(const Image& img, int quality, std::vector<uint8_t>& out, std::string& error) {
    if (!validImage(img, error)) {
        return false;
    }
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) {
        error = "libjpeg-turbo: cannot start a compressor";
        return false;
    }
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // With data null and size 0 the library allocates the output itself, so it must be released
    // with tjFree. Pitch 0 means the rows are packed without padding. A quality outside 1 to 100
    // is clamped to the range the library accepts.
    const int rc = tjCompress2(handle, img.rgb.data(), img.width, 0, img.height, TJPF_RGB, &data, &size,
                               TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
    if (rc == 0) {
        out.assign(data, data + size);
    } else {
        error = std::string("libjpeg-turbo: ") + tjGetErrorStr2(handle);
    }
    // Reached on success and failure alike, after the bytes or the error text have been copied out
    // of the library's memory.
    tjFree(data);
    tjDestroy(handle);
    return rc == 0;
}

bool encodePng(const Image& img, std::vector<uint8_t>& out, std::string& error) {
    if (!validImage(img, error)) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng: cannot start a writer";
        return false;
    }
    // The write callback appends, so bytes from an earlier picture must go first. After a failure
    // the buffer may hold part of a picture.
    out.clear();
    // With no error handler given, libpng reports an error in the calls below by jumping back here
    // with a nonzero value, so their cleanup is done in this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng: the picture could not be encoded";
        return false;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
            auto* buf = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            buf->insert(buf->end(), data, data + len);
        },
        nullptr);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(img.at(0, y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool knownImageExtension(const std::string& path) {
    const std::string ext = extensionOf(path);
    return ext == "jpg" || ext == "jpeg" || ext == "png";
}

// The picture is encoded in memory before a file is opened, so an unknown extension or a failed
// encoding leaves the disk untouched.
bool writeImage(const Image& img, const std::string& path, std::string& error) {
    std::vector<uint8_t> data;
    const std::string ext = extensionOf(path);
    if (ext == "png") {
        if (!encodePng(img, data, error))
            return false;
    } else if (ext == "jpg" || ext == "jpeg") {
        if (!encodeJpeg(img, 90, data, error))
            return false;
    } else {
        error = "'" + path + "' names no picture file (.jpg, .jpeg or .png)";
        return false;
    }
    // Written beside the target and renamed over it, so a reader never sees half a picture.
    const std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose may overwrite errno, so the reason for a short write is kept for the message.
    const int saved = errno;
    // The order matters: fclose comes first, so the file is closed in every case and its buffered
    // bytes are flushed, where a full disk may first show. The rename runs only if both the write
    // and the close succeeded, so a failure leaves the old target in place.
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace picsim
