/*
 * Issues Digest challenges and checks the answers to them. challenge stores a random nonce with
 * its issue time in m_nonces; check parses the client's header, recomputes the response from the
 * stored account hash and then looks that nonce up again. setAccount has to run before requests
 * are checked, since m_mutex covers only the nonces and not the account.
 */
#include "HttpDigest.h"

#include <cctype>
#include <cstdio>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

const char* const HttpDigest::kRealm = "sensorctl";

namespace {

// Writes the high half of each byte first, so 0x3f becomes "3f" and n bytes give 2n characters.
std::string hex(const unsigned char* p, size_t n) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string md5Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    return hex(md, len);
}

// The parameters of "Digest a=b, c="d"", names in lower case; false when the
// text is no Digest credential.
bool parseCredentials(const std::string& text, std::map<std::string, std::string>& out) {
    // The length limit bounds the work spent on a header. The scheme name is matched with exact
    // case, and parsing starts after its 7 characters.
    if (text.size() > 4096 || text.compare(0, 7, "Digest ") != 0) {
        return false;
    }
    size_t i = 7;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) {
            ++i;
        }
        const size_t eq = text.find('=', i);
        if (eq == std::string::npos) {
            break;
        }
        std::string name = text.substr(i, eq - i);
        for (char& c : name) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        i = eq + 1;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                value += text[i];
            }
            if (i >= text.size()) {
                return false;
            }
            ++i;
        } else {
            const size_t end = text.find(',', i);
            value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
            while (!value.empty() && value.back() == ' ') {
                value.pop_back();
            }
            i = end == std::string::npos ? text.size() : end;
        }
        // A repeated name is refused, so there is no question of which of two values counts.
        if (out.count(name) != 0) {
            return false;
        }
        out[name] = value;
    }
    return true;
}

bool sameText(const std::string& a, const std::string& b) {
    // CRYPTO_memcmp reads the same number of bytes from both, so the sizes must agree first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void HttpDigest::setAccount(const std::string& user, const std::string& password) {
    m_user = user;
    // Only the hash is kept, not the password. The realm is part of it, so a changed kRealm needs
    // the account set again.
    m_ha1 = md5Hex(user + ":" + kRealm + ":" + password);
}

std::string HttpDigest::challenge(bool stale) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return "";
    }
    const std::string nonce = hex(bytes, sizeof bytes);
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_nonces.begin(); it != m_nonces.end();) {
            it = now - it->second.issued > kNonceLife ? m_nonces.erase(it) : std::next(it);
        }
        // Making room before the insert keeps the total at kMaxNonces or below. Expired nonces are
        // already gone here, so a live one is dropped only when the table is full of live ones.
        while (m_nonces.size() >= kMaxNonces) {
            auto oldest = m_nonces.begin();
            for (auto it = m_nonces.begin(); it != m_nonces.end(); ++it) {
                oldest = it->second.issued < oldest->second.issued ? it : oldest;
            }
            m_nonces.erase(oldest);
        }
        m_nonces[nonce].issued = now;
    }
    return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce +
           "\"" + (stale ? ", stale=true" : "");
}

HttpDigest::Result HttpDigest::check(const std::string& authorization, const std::string& method,
                                     const std::string& uri, std::string& why) {
    if (authorization.empty()) {
        why = "the request carries no credentials";
        return Result::Missing;
    }
    std::map<std::string, std::string> p;
    if (!parseCredentials(authorization, p)) {
        why = "the Authorization header is no Digest credential";
        return Result::Refused;
    }
    const std::string algorithm = p.count("algorithm") != 0 ? p["algorithm"] : "MD5";
    // Indexing the map yields an empty string for an absent parameter, which fails these tests;
    // only algorithm may be left out, and then means MD5.
    if (algorithm != "MD5" || p["qop"] != "auth" || p["realm"] != kRealm || p["nc"].size() != 8 ||
        p["cnonce"].empty() || p["response"].size() != 32) {
        why = "only Digest with MD5, qop auth, the realm \"" + std::string(kRealm) +
              "\", a nonce count and a client nonce is accepted";
        return Result::Refused;
    }
    char* end = nullptr;
    const unsigned long count = strtoul(p["nc"].c_str(), &end, 16);
    // All 8 characters must be consumed: "0000001g" stops at the seventh and is refused.
    if (end != p["nc"].c_str() + 8 || p["uri"] != uri) {
        why = "the nonce count or the uri of the credential is wrong";
        return Result::Refused;
    }
    const std::string ha2 = md5Hex(method + ":" + uri);
    const std::string expected =
        md5Hex(m_ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    // Both comparisons run before either is judged, and the message does not tell which one
    // failed.
    const bool userOk = sameText(p["username"], m_user);
    const bool responseOk = sameText(p["response"], expected);
    if (!userOk || !responseOk) {
        why = "the user name or the digest response is wrong";
        return Result::Refused;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_nonces.find(p["nonce"]);
    // The nonce is looked up only after the response has matched, so Stale goes only to a client
    // that knows the password. It can then retry with a new nonce without asking its user again.
    if (it == m_nonces.end() || Clock::now() - it->second.issued > kNonceLife) {
        if (it != m_nonces.end()) {
            m_nonces.erase(it);
        }
        why = "the nonce is not one of this server's, or it has expired";
        return Result::Stale;
    }
    // The count starts at 0, so the first request needs at least 1. After 5, another 5 is refused
    // as a repeat, while 6 or 9 passes. It is stored only for a verified request, so a failed one
    // cannot use up counts.
    if (count <= it->second.count) {
        why = "the nonce count did not rise; each request needs a higher one";
        return Result::Refused;
    }
    it->second.count = count;
    return Result::Ok;
}
