// HTTP Digest access authentication with MD5 and qop "auth", as ONVIF
// clients speak it: a challenge with a server nonce, each nonce's count
// rising with every request, responses compared in constant time.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class HttpDigest {
  public:
    static const char* const kRealm;

    void setAccount(const std::string& user, const std::string& password);

    // A WWW-Authenticate value with a fresh nonce; stale when the client's
    // nonce had only expired.
    std::string challenge(bool stale = false);

    enum class Result { Ok, Missing, Stale, Refused };
    // Checks an Authorization header for a request of `method` on `uri`;
    // `why` says what failed.
    Result check(const std::string& authorization, const std::string& method, const std::string& uri,
                 std::string& why);

    // How long a nonce serves, and how many are kept at most (the oldest go first).
    static constexpr std::chrono::seconds kNonceLife{300};
    static const size_t kMaxNonces = 1024;

  private:
    using Clock = std::chrono::steady_clock;
    struct Nonce {
        Clock::time_point issued;
        unsigned long count = 0;  // the highest nonce count seen
    };
    std::string m_ha1;  // MD5(user:realm:password) in hex
    std::string m_user;
    std::mutex m_mutex;
    std::map<std::string, Nonce> m_nonces;
};
