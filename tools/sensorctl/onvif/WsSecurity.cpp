/*
 * Checks the WS-Security UsernameToken of a request against one account read from a file, and
 * refuses tokens used before. load fills in that account, so it has to run first. check reads the
 * token, compares user and digest, tests the Created time against the clock and last hands the
 * token to spend. Used tokens stay first in m_recent, by the second of their use, where a short
 * reuse is allowed; sweep then moves their keys to m_spans, a ring of sets indexed by the time
 * they expire. spend holds m_mutex while it and sweep work on both.
 */
#include "WsSecurity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Soap.h"

namespace {

const char* const kDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
const char* const kBase64Type =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
const size_t kMaxFile = 4096;
// Applies to both sides of the device's clock, so a token can be valid for up to 600 seconds after
// its first use.
const long long kWindowSeconds = 300;
// Spent tokens by the span of seconds their Created leaves the window in:
// those of the spans a kept token can be in, and one more.
const long long kSpanSeconds = 30;
// Works out to 602 / 30 + 2 = 22. Accepted tokens expire from now + 1 to now + 601, which touches
// at most 21 spans, so those live at one moment fall into different slots.
const size_t kSpans = static_cast<size_t>((2 * kWindowSeconds + 2) / kSpanSeconds + 2);

// The span of a token whose Created is `when`: a token is kept until its
// Created has left the window (the second after when + the window).
long long spanOf(long long when) {
    // A Created of 1000 leaves the window at 1301, and 1301 / 30 = 43, the span of the seconds
    // 1290 to 1319.
    return (when + kWindowSeconds + 1) / kSpanSeconds;
}

bool base64Decode(const std::string& in, std::string& out) {
    // Base64 comes in groups of four characters. The cap of 1024 bounds the work and gives at most
    // 768 bytes.
    if (in.empty() || in.size() % 4 != 0 || in.size() > 1024) {
        return false;
    }
    std::vector<unsigned char> buf(in.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(buf.data(), reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    if (n < 0) {
        return false;
    }
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (size_t i = in.size(); i > 0 && in[i - 1] == '=' && len > 0; --i) {
        // "QUI=" decodes to three bytes, the last of them from the padding, so one is taken off
        // and "AB" is left.
        --len;
    }
    out.assign(reinterpret_cast<const char*>(buf.data()), len);
    return true;
}

// Gives the 20 raw bytes, not hex; check compares them with the decoded digest.
std::string sha1(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<const char*>(md), len);
}

// CRYPTO_memcmp takes the same time wherever the first difference is, so the answer's timing does
// not tell how much of a digest matched.
bool sameBytes(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Gives -1 for a character that is no digit or lies past the end; the range tests of the callers
// refuse it as too small.
int digits(const std::string& t, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= t.size() || t[i] < '0' || t[i] > '9') {
            return -1;
        }
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

}  // namespace

bool parseDateTime(const std::string& t, long long& out) {
    // YYYY-MM-DDThh:mm:ss[.fff](Z|+hh:mm|-hh:mm)
    if (t.size() < 20 || t.size() > 64 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
        t[13] != ':' || t[16] != ':') {
        return false;
    }
    // The size test above makes these fixed positions valid: 19 characters up to the seconds and
    // at least one for the zone.
    const int year = digits(t, 0, 4);
    const int month = digits(t, 5, 2);
    const int day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2);
    const int minute = digits(t, 14, 2);
    const int second = digits(t, 17, 2);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays. A second of 60 is allowed for leap seconds and
    // counts as the first second of the next minute.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) {
        return false;
    }
    size_t i = 19;
    if (i < t.size() && t[i] == '.') {
        // The fraction is checked but dropped, so 12:00:00.999Z counts as 12:00:00; a point
        // without digits is refused.
        const size_t from = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
        }
        if (i == from) {
            return false;
        }
    }
    long long offset = 0;
    if (i + 1 == t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        offset = 0;
    } else if (i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && t[i + 3] == ':') {
        const int h = digits(t, i + 1, 2);
        const int m = digits(t, i + 4, 2);
        if (h < 0 || h > 14 || m < 0 || m > 59) {
            return false;
        }
        // Local time is ahead of UTC for '+', so the offset is subtracted at the end:
        // 00:00:00+02:00 is 22:00:00Z of the day before.
        offset = (t[i] == '+' ? 1 : -1) * (h * 3600LL + m * 60LL);
    } else {
        return false;
    }
    // Days since the epoch of a proleptic Gregorian date, in 64 bits.
    const long long y = month <= 2 ? year - 1 : year;
    // The year is counted from March, so the leap day comes last, and 400 years have 146097 days.
    // For 2000-03-01 era is 5 and the other parts are 0: 5 * 146097 - 719468 = 11017 days after
    // 1970-01-01.
    const long long era = y / 400;
    const long long yoe = y - era * 400;
    const long long mp = (month + 9) % 12;
    const long long doy = (153 * mp + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097 + doe - 719468;
    out = days * 86400 + hour * 3600LL + minute * 60LL + second - offset;
    return true;
}

// m_start is the second after the start. Tokens spent before a restart are forgotten, so check
// refuses those created up to and including the starting second.
OnvifAccount::OnvifAccount()
    : m_start(std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count() + 1),
      m_spans(kSpans) {}

OnvifAccount::~OnvifAccount() {
    // Overwrites the password before its memory is released, in a way the compiler does not remove
    // as a dead store.
    OPENSSL_cleanse(&m_password[0], m_password.size());
}

bool OnvifAccount::load(const std::string& path, std::string& err) {
    // Not blocking: a FIFO or a device would wait here for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        err = "cannot read the ONVIF credentials file " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st = {};
    std::string content;
    // The checks use the open descriptor and not the path, so they apply to the very file that is
    // read below.
    bool ok = fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode)) {
        err = "the ONVIF credentials file " + path + " is not a regular file";
        // One permission bit for group or others is enough to refuse: 0640 fails, 0600 and 0400
        // pass.
        ok = false;
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        err = "the ONVIF credentials file " + path + " can be used by other users (mode " + mode +
              "); make it readable by its owner only (chmod 600)";
        ok = false;
    } else if (st.st_size > static_cast<off_t>(kMaxFile)) {
        err = "the ONVIF credentials file " + path + " is larger than 4 KiB; it holds one line user:password";
        ok = false;
    } else {
        char buf[kMaxFile];
        ssize_t n;
        // The size is tested again here, because the file may grow after fstat.
        while ((n = read(fd, buf, sizeof buf)) > 0 && content.size() <= kMaxFile) {
            content.append(buf, static_cast<size_t>(n));
        }
        OPENSSL_cleanse(buf, sizeof buf);
    }
    close(fd);
    if (!ok) {
        return false;
    }
    // Editors end the line with a newline, which must not become part of the password; a CR LF
    // ending is removed as well.
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
        content.pop_back();
    }
    // The first colon divides the line, so a password may hold colons and a user name may not:
    // "user:a:b" gives the password a:b.
    const size_t colon = content.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == content.size() ||
        content.find('\n') != std::string::npos) {
        OPENSSL_cleanse(&content[0], content.size());
        err = "the ONVIF credentials file " + path +
              " must hold one line user:password, both not empty (there is no built-in account)";
        return false;
    }
    // Reached on success alone, so a failed load keeps the former account. check reads both fields
    // without m_mutex, so load must not run beside it.
    m_user = content.substr(0, colon);
    m_password = content.substr(colon + 1);
    OPENSSL_cleanse(&content[0], content.size());
    return true;
}

NonceKey OnvifAccount::keyOf(const std::string& text) {
    // Keys of a fixed size keep the memory for a token or a request the same however long its text
    // is.
    const std::string h = sha1(text);
    NonceKey key;
    memcpy(&key.a, h.data(), sizeof key.a);
    memcpy(&key.b, h.data() + sizeof key.a, sizeof key.b);
    return key;
}

bool OnvifAccount::hasToken(const TiXmlElement* header) {
    // child passes null on, so a missing header or Security block gives false.
    return soap::child(soap::child(header, soap::kWsse, "Security"), soap::kWsse, "UsernameToken") != nullptr;
}

namespace {

// What a UsernameToken carries, its nonce decoded.
struct Token {
    std::string user;
    std::string password;  // Base64 of the digest
    // Raw bytes, since the digest is taken over the decoded nonce; it may hold zero bytes.
    std::string nonce;
    std::string created;
};

// The request's UsernameToken with a PasswordDigest, a Base64 Nonce and a
// Created time; throws the not-authorized fault naming what is missing.
Token readToken(const TiXmlElement* header) {
    using soap::child;
    using soap::kWsse;
    const TiXmlElement* token = child(child(header, kWsse, "Security"), kWsse, "UsernameToken");
    if (token == nullptr) {
        throw soap::notAuthorized("the request carries no WS-Security UsernameToken");
    }
    const TiXmlElement* password = child(token, kWsse, "Password");
    const TiXmlElement* nonceEl = child(token, kWsse, "Nonce");
    const TiXmlElement* createdEl = child(token, soap::kWsu, "Created");
    const char* type = password != nullptr ? password->Attribute("Type") : nullptr;
    // A Password without a Type is refused like one with another Type.
    if (password == nullptr || type == nullptr || strcmp(type, kDigestType) != 0) {
        throw soap::notAuthorized("only a UsernameToken with a PasswordDigest is accepted");
    }
    // EncodingType may be left out, and the nonce is then taken as Base64; when present it has to
    // name that encoding.
    const char* encoding = nonceEl != nullptr ? nonceEl->Attribute("EncodingType") : nullptr;
    Token t;
    if (nonceEl == nullptr || createdEl == nullptr ||
        (encoding != nullptr && strcmp(encoding, kBase64Type) != 0) ||
        !base64Decode(soap::text(nonceEl), t.nonce)) {
        throw soap::notAuthorized("the UsernameToken needs a Base64 Nonce and a Created time");
    }
    t.created = soap::text(createdEl);
    t.user = soap::text(child(token, kWsse, "Username"));
    t.password = soap::text(password);
    return t;
}

}  // namespace

void OnvifAccount::check(const TiXmlElement* header, const std::string& body) {
    const Token t = readToken(header);
    std::string digest;
    // Both comparisons are made before either result is used, and one message covers both, so the
    // answer does not tell whether the user name exists.
    const bool userOk = sameBytes(t.user, m_user);
    const bool digestOk =
        base64Decode(t.password, digest) && sameBytes(digest, sha1(t.nonce + t.created + m_password));
    if (!userOk || !digestOk) {
        throw soap::notAuthorized("the user name or the password digest is wrong");
    }
    long long when = 0;
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    // The ends are included: at 1000 a Created of 700 or 1300 passes and 699 does not. This comes
    // after the digest test, so the clock messages go to callers who know the password.
    if (!parseDateTime(t.created, when) || when < now - kWindowSeconds || when > now + kWindowSeconds) {
        throw soap::notAuthorized("the Created time is not within 5 minutes of the device's clock (UTC)");
    }
    if (when < m_start) {
        throw soap::notAuthorized(
            "the Created time is before the device service started; each request needs a new one");
    }
    // Last, so that requests failing an earlier test take no room in the memory of used tokens.
    // Created has been parsed and holds no newline, so the separator keeps two different pairs
    // from joining into the same text.
    spend(t.nonce + '\n' + t.created, body, when, now);
}

void OnvifAccount::spend(const std::string& token, const std::string& body, long long when, long long now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs first, so that the entries left in m_recent are of this second or the one before.
    sweep(now);
    // A token is its nonce with its Created: some clients keep one nonce for
    // a session and renew Created (and so the digest) with every request, and
    // some send requests less than a millisecond apart with the same token.
    // So the same token serves other requests for a second after its first
    // use (at most kMaxReuse of them); the same request again never.
    const NonceKey used = keyOf(token);
    const NonceKey request = keyOf(body);
    const Clock::time_point at = Clock::now();
    // Throws, so the code after a call to it is not reached.
    const auto refuse = [] {
        throw soap::notAuthorized(
            "the token was used before; each request needs a new nonce or Created time");
    };
    for (Second& s : m_recent) {
        const auto seen = s.uses.find(used);
        if (seen != s.uses.end()) {
            Uses& u = seen->second;
            // Three reasons to refuse: the same body again, too long since the first use, or too
            // many uses. requests also holds the first request, so its size passes kMaxReuse after
            // kMaxReuse further ones.
            if (std::find(u.requests.begin(), u.requests.end(), request) != u.requests.end() ||
                at - u.first > kReuse || u.requests.size() > kMaxReuse) {
                refuse();
            }
            u.requests.push_back(request);
            return;
        }
    }
    const Span& span = m_spans[static_cast<size_t>(spanOf(when)) % kSpans];
    // Slots are shared by numbers 22 apart, so the number has to match before the keys mean
    // anything.
    if (span.number == spanOf(when) && span.keys.contains(used)) {
        refuse();
    }
    // One entry for each second of use; tokens first used in the same second share it.
    if (m_recent.empty() || m_recent.back().second != now) {
        m_recent.push_back({now, {}});
    }
    // Stores this request with the token, so that its exact repetition is found above.
    m_recent.back().uses.emplace(used, Uses{at, when, {request}});
}

void OnvifAccount::sweep(long long now) {
    // A replay is refused as stale once its Created has left the window, so
    // a token's key is kept until then.
    const auto gone = [&](long long number) { return (number + 1) * kSpanSeconds - 1 <= now; };
    for (Span& s : m_spans) {
        // Span 43 is dropped from second 1319 on, its last one. The newest Created in it is 1018,
        // which check refuses by then, as 1018 < 1319 - 300. A number of -1 marks a free slot.
        if (s.number >= 0 && gone(s.number)) {
            s.keys.clear();
            s.number = -1;
        }
    }
    // Two seconds on (or with the clock set back), a token serves no other
    // request. The spans of the recent ones are always live.
    for (auto s = m_recent.begin(); s != m_recent.end();) {
        // At 100 the entries of 99 and 100 stay, and older ones or those from the future move on.
        if (s->second + 2 > now && s->second <= now) {
            ++s;
            continue;
        }
        for (const auto& u : s->uses) {
            // Filed by when the token expires and not by when it was used, so a whole span can be
            // dropped at once.
            const long long number = spanOf(u.second.when);
            Span& span = m_spans[static_cast<size_t>(number) % kSpans];
            if (gone(number)) {
                continue;
            }
            // The slot may still hold keys under another number; they are cleared so they do not
            // count for this one.
            if (span.number != number) {
                span.keys.clear();
                span.number = number;
            }
            span.keys.insert(u.first);
        }
        // erase returns the next entry, so the loop does not step on here.
        s = m_recent.erase(s);
    }
}
