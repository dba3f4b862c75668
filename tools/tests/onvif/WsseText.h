// The texts of a WS-Security UsernameToken that the ONVIF tests and the
// server's benchmark send: base64, SHA-1, the password digest and the UTC
// time of Created.
#pragma once

#include <openssl/evp.h>

#include <ctime>
#include <string>

inline std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

inline std::string sha1(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<const char*>(md), len);
}

// The PasswordDigest of a token: base64 of SHA-1 over nonce, Created and password.
inline std::string passwordDigest(const std::string& nonce, const std::string& created,
                                  const std::string& password) {
    return base64(sha1(nonce + created + password));
}

// A second as Created writes it, 2026-12-26T06:00:00Z.
inline std::string utcText(time_t t) {
    struct tm utc = {};
    gmtime_r(&t, &utc);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}
