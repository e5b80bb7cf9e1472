// The HTTP client on Windows, over WinHTTP, behind the same pull-style
// interface as the libcurl one. WinHTTP runs in its asynchronous mode: each
// call starts one operation whose completion the status callback reports
// through an event, and the reading thread waits for that event in slices
// short enough to keep its own deadline and the job's cancel flag. A
// synchronous WinHTTP call could not be interrupted by either.
#include "http.hpp"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "http_common.hpp"
#include "platform_win32.hpp"
#include "url.hpp"
#include "utf8.hpp"

namespace launcher {

namespace {

using Clock = std::chrono::steady_clock;
using platform::win32::UniqueHandle;

// The longest a wait on the network sleeps before it looks at the cancel
// flag again; a completion wakes it at once.
constexpr std::chrono::milliseconds kCancelPoll{100};

// WinHTTP hands the body over in pieces of up to this size: large pieces keep
// loopback and LAN downloads from being limited by the per-call overhead.
constexpr DWORD kReadPiece = 512 * 1024;

// The most the status line and headers of an answer may take, and the most
// WinHTTP reads on of an answer we drop.
constexpr DWORD kMaxResponseHeaders = 64 * 1024;
constexpr DWORD kMaxResponseDrain = 64 * 1024;
// Where the header watch (Exchange::received) steps in: past what Windows
// itself lets through, with room for what it counts besides the headers.
constexpr std::uint64_t kHeaderWatchLimit = 4 * kMaxResponseHeaders;

// As many redirects as the libcurl client follows.
constexpr int kMaxRedirects = 10;

// WinHTTP's own time limits lie this far behind ours, so that ours decide
// and WinHTTP's only end work we already gave up on.
constexpr std::chrono::milliseconds kWinHttpGrace = std::chrono::seconds(5);

Error timed_out() { return Error("operation timed out"); }
Error cancelled() { return Error("cancelled"); }

struct InternetCloser {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

struct CertFreer {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using UniqueCert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

struct StoreCloser {
    void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using UniqueStore = std::unique_ptr<void, StoreCloser>;

struct ChainFreer {
    void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

std::wstring to_wide(std::string_view s) {
    const auto units = platform::to_wide_nul(s);
    return std::wstring(reinterpret_cast<const wchar_t*>(units.data()));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// What WinHTTP's codes mean, in the words a player can pass on; WinHTTP's own
// message table is not there on every system.
std::string_view winhttp_text(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "operation timed out";
        case ERROR_WINHTTP_INTERNAL_ERROR: return "internal error";
        case ERROR_WINHTTP_INVALID_URL: return "URL using bad/illegal format or missing URL";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unsupported protocol";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve host";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "operation cancelled";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to server";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset or closed";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
        case ERROR_WINHTTP_SECURE_FAILURE: return "server certificate is not valid";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "server certificate has expired or is not yet valid";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "server certificate does not name this host";
        case ERROR_WINHTTP_SECURE_INVALID_CA: return "server certificate is signed by an unknown authority";
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return "server certificate revocation could not be checked";
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "server certificate has been revoked";
        case ERROR_WINHTTP_SECURE_INVALID_CERT: return "server certificate is invalid";
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return "server certificate is not meant for a server";
        // Wine reports a certificate it refused this way too, without
        // saying why.
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS handshake failed: server certificate or TLS setup refused";
        case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "response headers too large";
        case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED: return "too many response headers";
        default: return "request failed";
    }
}

// The flags of a certificate failure as words, for the error that follows it.
std::string secure_failure_text(DWORD flags) {
    std::string out;
    auto add = [&](DWORD bit, std::string_view what) {
        if ((flags & bit) == 0) return;
        if (!out.empty()) out += ", ";
        out += what;
    };
    add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "signed by an unknown authority");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "issued for another host");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation could not be checked");
    add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "not meant for a server");
    add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS channel error");
    return out;
}

Error winhttp_error(DWORD code, DWORD secure_flags = 0) {
    if (secure_flags != 0)
        return Error(fmt::format("server certificate refused: {} (WinHTTP error {})",
                                 secure_failure_text(secure_flags), code));
    return Error(fmt::format("{} (WinHTTP error {})", winhttp_text(code), code));
}

Error last_winhttp_error() { return winhttp_error(GetLastError()); }

// The test roots in a PEM file, as certificates in a store of their own.
Result<UniqueStore> load_roots(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(Error(fmt::format("cannot read the trusted roots in {}", path_text(file))));
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    UniqueStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) return fail(platform::win32::last_error());
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::size_t at = 0;
    int count = 0;
    while ((at = pem.find(kBegin, at)) != std::string::npos) {
        const auto end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string block = pem.substr(at, end + kEnd.size() - at);
        at = end + kEnd.size();
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
            continue;
        if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++count;
    }
    if (count == 0) return fail(Error(fmt::format("no certificate in {}", path_text(file))));
    return store;
}

// The four bytes of a dotted IPv4 address; nullopt for anything else.
std::optional<std::array<BYTE, 4>> ipv4_bytes(std::string_view host) {
    std::array<BYTE, 4> out{};
    std::size_t part = 0;
    unsigned value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (digits == 0 || part == out.size()) return std::nullopt;
            out[part++] = static_cast<BYTE>(value);
            value = 0;
            digits = 0;
        } else if (host[i] >= '0' && host[i] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(host[i] - '0');
            if (value > 255) return std::nullopt;
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (part != out.size()) return std::nullopt;
    return out;
}

// Whether the certificate lists `ip` among its subject's other names. Only
// those may name an address (a common name does not), and the system's own
// check does not look at them everywhere (Wine's does not).
bool names_ipv4(PCCERT_CONTEXT cert, const std::array<BYTE, 4>& ip) {
    const CERT_EXTENSION* ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                                  cert->pCertInfo->rgExtension);
    if (ext == nullptr) return false;
    CERT_ALT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
        return false;
    const std::unique_ptr<CERT_ALT_NAME_INFO, decltype(&LocalFree)> owned(info, &LocalFree);
    for (DWORD i = 0; i < info->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
        if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == ip.size() &&
            std::memcmp(e.IPAddress.pbData, ip.data(), ip.size()) == 0)
            return true;
    }
    return false;
}

// Whether the server's certificate chains up to one of the test's own roots
// and names `host`: what WinHTTP's handshake checks against the public roots,
// done here because it was told to let an unknown root through.
Status verify_against(HINTERNET request, HCERTSTORE roots, const std::string& host) {
    const Error untrusted("server certificate is not signed by a trusted root");
    PCCERT_CONTEXT raw = nullptr;
    DWORD size = sizeof raw;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || raw == nullptr)
        return fail(Error("server certificate is not available"));
    const UniqueCert cert(raw);

    UniqueStore extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) return fail(platform::win32::last_error());
    CertAddStoreToCollection(extra.get(), roots, 0, 0);
    if (cert->hCertStore != nullptr) CertAddStoreToCollection(extra.get(), cert->hCertStore, 0, 0);

    // An engine of this check's own: the shared one keeps certificates from
    // earlier checks, and may then take another root of the same name as
    // this chain's issuer.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    HCERTCHAINENGINE engine_raw = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine_raw))
        return fail(platform::win32::last_error().context("building the server's certificate chain"));
    const std::unique_ptr<void, decltype(&CertFreeCertificateChainEngine)> engine(engine_raw,
                                                                                  &CertFreeCertificateChainEngine);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain_raw = nullptr;
    if (!CertGetCertificateChain(engine_raw, cert.get(), nullptr, extra.get(), &para, 0, nullptr, &chain_raw))
        return fail(platform::win32::last_error().context("building the server's certificate chain"));
    const UniqueChain chain(chain_raw);
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return fail(untrusted);

    // The chain's anchor must be one of the test's roots itself; an unknown
    // root is the only fault let through, since that is what the test roots
    // stand in for.
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    PCCERT_CONTEXT anchor = simple.rgpElement[simple.cElement - 1]->pCertContext;
    bool known = false;
    // Byte for byte: issuer and serial number alone are what any
    // self-signed certificate can copy.
    for (PCCERT_CONTEXT r = nullptr; (r = CertEnumCertificatesInStore(roots, r)) != nullptr;) {
        if (r->cbCertEncoded == anchor->cbCertEncoded &&
            std::memcmp(r->pbCertEncoded, anchor->pbCertEncoded, r->cbCertEncoded) == 0) {
            known = true;
            CertFreeCertificateContext(r);
            break;
        }
    }
    if (!known) return fail(untrusted);
    constexpr DWORD kTolerated =
        CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    if ((chain->TrustStatus.dwErrorStatus & ~kTolerated) != 0)
        return fail(Error(fmt::format("server certificate chain is not valid (trust status {:#x})",
                                      chain->TrustStatus.dwErrorStatus)));

    if (const auto ip = ipv4_bytes(host)) {
        if (!names_ipv4(cert.get(), *ip)) return fail(Error(fmt::format("server certificate does not name {}", host)));
        return {};
    }
    std::wstring name = to_wide(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return fail(platform::win32::last_error().context("checking the server's certificate"));
    if (status.dwError != 0) {
        if (static_cast<HRESULT>(status.dwError) == CERT_E_CN_NO_MATCH)
            return fail(Error(fmt::format("server certificate does not name {}", host)));
        return fail(Error(fmt::format("server certificate refused (policy error {:#x})", status.dwError)));
    }
    return {};
}

// What the status callback hands to the thread waiting on the request: the
// outcome of the one operation in flight. It outlives the request handle (the
// callback lets it go when WinHTTP reports the handle closing), so an
// operation given up on may still complete into it safely.
struct Exchange {
    enum class Outcome { None, Sent, Headers, Available, Read, Failed };

    UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Outcome outcome = Outcome::None;
    DWORD bytes = 0;
    DWORD error = 0;
    DWORD secure_flags = 0;
    // Where WinHTTP writes the body: ours, not the reader's, because a read
    // given up on may still write after the reader has gone.
    std::vector<std::byte> piece;

    // The header watch: what the answer's status line and headers have
    // taken so far, counted while the request waits for them.
    std::atomic<bool> watching_headers{false};
    std::atomic<std::uint64_t> header_bytes{0};
    std::atomic<bool> headers_overflowed{false};

    void complete(Outcome o, DWORD n = 0, DWORD err = 0) {
        bytes = n;
        error = err;
        outcome = o;
        SetEvent(done.get());
    }

    // WinHTTP has received `n` more bytes of the answer. Windows refuses
    // headers past kMaxResponseHeaders itself; Wine ignores that limit and
    // reads header lines for as long as a server sends them, holding each in
    // memory. Past a bound no real Windows lets headers reach, the watch
    // ends the wait for them at once, as a refusal by their size.
    void received(DWORD n) {
        if (!watching_headers) return;
        if ((header_bytes += n) <= kHeaderWatchLimit) return;
        headers_overflowed = true;
        SetEvent(done.get());
    }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* holder = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
    if (holder == nullptr) return;
    Exchange& x = **holder;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: x.complete(Exchange::Outcome::Sent); break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: x.complete(Exchange::Outcome::Headers); break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            x.complete(Exchange::Outcome::Available, info != nullptr ? *static_cast<const DWORD*>(info) : 0);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: x.complete(Exchange::Outcome::Read, length); break;
        case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
            if (info != nullptr && length >= sizeof(DWORD)) x.received(*static_cast<const DWORD*>(info));
            break;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info != nullptr && length >= sizeof(DWORD)) x.secure_flags = *static_cast<const DWORD*>(info);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            const DWORD code = result != nullptr ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            x.complete(Exchange::Outcome::Failed, 0, code);
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: delete holder; break;
        default: break;
    }
}

// One request on its own session and connection, closed in reverse order.
struct Request {
    std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>();
    UniqueInternet session;
    UniqueInternet connection;
    UniqueInternet handle;
    CancelFlag cancel;

    Request() = default;
    Request(Request&&) noexcept = default;
    Request& operator=(Request&&) noexcept = default;
    ~Request() { close(); }

    void close() {
        handle.reset();
        connection.reset();
        session.reset();
    }

    bool cancel_set() const { return cancel && is_cancelled(cancel); }

    // Starts an operation: `start` makes the WinHTTP call, whose completion
    // the callback reports.
    template <class Start>
    Status begin(Start start) {
        exchange->outcome = Exchange::Outcome::None;
        exchange->secure_flags = 0;
        ResetEvent(exchange->done.get());
        if (!start()) return fail(last_winhttp_error());
        return {};
    }

    // Waits for the operation in flight: false when the deadline passed
    // first. Either way out but a completion leaves the request unusable,
    // and it is closed at once so WinHTTP stops the transfer.
    Result<bool> wait(Clock::time_point deadline) {
        for (;;) {
            if (cancel_set()) {
                close();
                return fail(cancelled());
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                close();
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            const auto slice = static_cast<DWORD>(std::clamp<long long>(left, 1, kCancelPoll.count()));
            const DWORD w = WaitForSingleObject(exchange->done.get(), slice);
            if (w == WAIT_OBJECT_0) return true;
            if (w == WAIT_FAILED) {
                close();
                return fail(platform::win32::last_error());
            }
        }
    }

    // Runs one operation to its completion, under `deadline`.
    template <class Start>
    Status run(Clock::time_point deadline, Start start) {
        if (auto st = begin(start); !st) return st;
        auto got = wait(deadline);
        if (!got) return fail(std::move(got.error()));
        if (exchange->headers_overflowed) {
            close();
            return fail(winhttp_error(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW));
        }
        if (!*got) return fail(timed_out());
        if (exchange->outcome == Exchange::Outcome::Failed) {
            const Error e = winhttp_error(exchange->error, exchange->secure_flags);
            close();
            return fail(e);
        }
        return {};
    }

    // The `index`th header of a kind; nullopt when there are fewer. An empty
    // one is there, with nothing in it.
    std::optional<std::wstring> header(DWORD query, DWORD index = 0) const {
        DWORD size = 0;
        DWORD at = index;
        if (WinHttpQueryHeaders(handle.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                                &at))
            return std::wstring();
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        at = index;
        if (!WinHttpQueryHeaders(handle.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, &at))
            return std::nullopt;
        value.resize(size / sizeof(wchar_t));
        return value;
    }
};

std::string narrow(const std::wstring& w) { return platform::win32::utf8_of(w); }

}  // namespace

struct HttpBody::Impl {
    Request request;
    std::chrono::milliseconds timeout{};
    long status = 0;
    std::optional<std::uint64_t> length;
    bool length_checked = false;  // a body whose end may be held against its Content-Length
    std::uint64_t received = 0;
    // The part of WinHTTP's last piece the reader has not taken yet.
    std::size_t piece_pos = 0;
    std::size_t piece_len = 0;
    bool ended = false;
    // Why the body cannot go on, once it cannot.
    std::optional<Error> broken;
};

HttpBody::HttpBody(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpBody::HttpBody(HttpBody&&) noexcept = default;
HttpBody& HttpBody::operator=(HttpBody&&) noexcept = default;
HttpBody::~HttpBody() = default;

long HttpBody::status() const { return impl_->status; }
std::optional<std::uint64_t> HttpBody::content_length() const { return impl_->length; }

Result<std::size_t> HttpBody::read(std::span<std::byte> buffer) {
    Impl& s = *impl_;
    Request& r = s.request;
    if (r.cancel_set()) {
        r.close();
        return fail(cancelled());
    }
    if (buffer.empty()) return std::size_t{0};
    if (s.piece_pos == s.piece_len) {
        if (s.broken) return fail(*s.broken);
        if (s.ended) return std::size_t{0};
        // The body is the Content-Length bytes and nothing past them, as with
        // libcurl: WinHTTP (Wine's) hands on whatever else the server sends,
        // and a manifest cut short by its own length must not be read whole.
        const std::uint64_t left = s.length_checked && s.length ? *s.length - std::min(s.received, *s.length)
                                                                : std::numeric_limits<std::uint64_t>::max();
        if (left == 0) {
            s.ended = true;
            r.close();
            return std::size_t{0};
        }
        // Asked for more than is there, a read would wait until it has all
        // of it (Wine's does); asking what is there first keeps every read to
        // what has arrived.
        const auto deadline = Clock::now() + s.timeout;
        auto st = r.run(deadline, [&] { return WinHttpQueryDataAvailable(r.handle.get(), nullptr); });
        if (st && r.exchange->bytes > 0) {
            DWORD want = std::min(r.exchange->bytes, kReadPiece);
            want = static_cast<DWORD>(std::min<std::uint64_t>(want, left));
            auto& piece = r.exchange->piece;
            if (piece.size() < want) piece.resize(kReadPiece);
            st = r.run(deadline, [&] { return WinHttpReadData(r.handle.get(), piece.data(), want, nullptr); });
        }
        if (!st) {
            s.broken = st.error();
            return fail(std::move(st.error()));
        }
        const DWORD n = r.exchange->bytes;
        if (n == 0) {
            s.ended = true;
            r.close();
            // WinHTTP may end a body quietly when the connection drops; a
            // body shorter than announced is a failed read, never an end.
            if (s.length_checked && s.length && s.received < *s.length) {
                const std::uint64_t missing = *s.length - s.received;
                s.broken = Error(fmt::format("transfer closed with {} bytes remaining to read", missing));
                return fail(*s.broken);
            }
            return std::size_t{0};
        }
        s.received += n;
        s.piece_pos = 0;
        s.piece_len = n;
    }
    const std::size_t take = std::min(buffer.size(), s.piece_len - s.piece_pos);
    std::memcpy(buffer.data(), r.exchange->piece.data() + s.piece_pos, take);
    s.piece_pos += take;
    return take;
}

Result<HttpClient> build_http_client(HttpClientOptions options) {
    HttpClient client;
    client.options_ = std::move(options);
    client.user_agent_ = build_config::USER_AGENT;
    return client;
}

namespace {

// Opens a request for `url` on a session and connection of its own, with the
// callback and every setting in place, not yet sent.
Result<Request> open_request(const HttpClient& client, const Url& target, std::uint64_t offset) {
    const HttpClientOptions& options = client.options();
    Request r;
    r.cancel = options.cancel;
    const std::wstring agent = to_wide(client.user_agent());
    // The system's proxy settings apply, as the environment's do for libcurl.
    r.session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!r.session) return fail(last_winhttp_error());
    const auto limit = static_cast<int>(
        std::min<long long>((options.timeout + kWinHttpGrace).count(), std::numeric_limits<int>::max()));
    if (!WinHttpSetTimeouts(r.session.get(), limit, limit, limit, limit)) return fail(last_winhttp_error());

    const std::wstring host = to_wide(target.host);
    r.connection.reset(WinHttpConnect(r.session.get(), host.c_str(), target.port, 0));
    if (!r.connection) return fail(last_winhttp_error());
    const std::wstring resource = to_wide(request_resource(target.resource));
    // The resource goes out as written: it is already in its escaped form.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (target.https) flags |= WINHTTP_FLAG_SECURE;
    r.handle.reset(WinHttpOpenRequest(r.connection.get(), L"GET", resource.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!r.handle) return fail(last_winhttp_error());

    // Redirects are ours to follow, so that the https-to-http rule, the hop
    // limit and a 3xx without a target behave as with libcurl.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(r.handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy))
        return fail(last_winhttp_error());
    // Each request on a connection of its own, as with libcurl: WinHTTP would
    // otherwise hand a later request a connection from a process-wide pool,
    // where the unread rest of an earlier answer may still wait. No cookies
    // either, which libcurl does not keep by default.
    DWORD features = WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES;
    if (!WinHttpSetOption(r.handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
        return fail(last_winhttp_error());
    // A server that sends header lines without end is refused once they pass
    // this size, as libcurl refuses one (at 300 KiB); and what WinHTTP would
    // read and throw away of an answer we drop is bounded too. Windows
    // honours both; Wine takes them and ignores them, which the header watch
    // (Exchange::received) stands in for as far as it can.
    DWORD header_limit = kMaxResponseHeaders;
    if (!WinHttpSetOption(r.handle.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &header_limit, sizeof header_limit))
        return fail(last_winhttp_error());
    DWORD drain_limit = kMaxResponseDrain;
    if (!WinHttpSetOption(r.handle.get(), WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, &drain_limit, sizeof drain_limit))
        return fail(last_winhttp_error());
    if (target.https && !options.test_roots.empty()) {
        // Tests only: an unknown root passes the handshake, and the chain is
        // then checked against the test's own roots, with the host's name,
        // before the answer is used (verify_against).
        DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
        if (!WinHttpSetOption(r.handle.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security))
            return fail(last_winhttp_error());
    }
    if (offset > 0) {
        const std::wstring range = to_wide(fmt::format("Range: bytes={}-", offset));
        if (!WinHttpAddRequestHeaders(r.handle.get(), range.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD))
            return fail(last_winhttp_error());
    }

    constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                     WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE |
                                     WINHTTP_CALLBACK_FLAG_HANDLES;
    if (WinHttpSetStatusCallback(r.handle.get(), &on_status, kNotifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return fail(last_winhttp_error());
    auto holder = std::make_unique<std::shared_ptr<Exchange>>(r.exchange);
    auto context = reinterpret_cast<DWORD_PTR>(holder.get());
    if (!WinHttpSetOption(r.handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
        return fail(last_winhttp_error());
    // The callback owns it from here and lets it go with the handle.
    holder.release();
    return r;
}

}  // namespace

Result<HttpGet> http_get(HttpClient& client, std::string_view url, std::uint64_t offset) {
    auto requesting = [&](Error e) { return fail(std::move(e).context(fmt::format("requesting {}", url))); };
    const HttpClientOptions& options = client.options();
    if (options.cancel && is_cancelled(options.cancel)) return requesting(cancelled());

    std::optional<UniqueStore> roots;
    if (!options.test_roots.empty()) {
        auto loaded = load_roots(options.test_roots);
        if (!loaded) return requesting(std::move(loaded.error()));
        roots = std::move(*loaded);
    }

    std::string current = with_blanks_escaped(url);

    const auto deadline = Clock::now() + options.timeout;
    for (int hops = 0;; ++hops) {
        auto target = parse_url(current);
        if (!target) return requesting(std::move(target.error()));
        auto opened = open_request(client, *target, offset);
        if (!opened) return requesting(std::move(opened.error()));
        Request& r = *opened;
        HINTERNET h = r.handle.get();
        if (auto st = r.run(deadline, [&] {
                return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
            });
            !st)
            return requesting(std::move(st.error()));
        r.exchange->watching_headers = true;
        auto received = r.run(deadline, [&] { return WinHttpReceiveResponse(h, nullptr); });
        r.exchange->watching_headers = false;
        if (!received) return requesting(std::move(received.error()));
        if (roots && target->https) {
            if (auto st = verify_against(h, roots->get(), target->host); !st) return requesting(std::move(st.error()));
        }

        DWORD code = 0;
        DWORD size = sizeof code;
        if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                 &code, &size, WINHTTP_NO_HEADER_INDEX))
            return requesting(last_winhttp_error());
        const long status = static_cast<long>(code);

        if (status >= 300 && status < 400) {
            // Only the first Location with something in it is followed.
            std::optional<std::string> location;
            for (DWORD i = 0; !location; ++i) {
                auto value = r.header(WINHTTP_QUERY_LOCATION, i);
                if (!value) break;
                const std::string text = narrow(*value);
                if (const auto t = trim_header_value(text); !t.empty()) location = std::string(t);
            }
            std::optional<std::string> next;
            if (location) next = resolve_location(current, *location);
            if (next) {
                // Another scheme fails as a URL of its own when followed.
                if (target->https && ascii_iequal(next->substr(0, next->find(':')), "http"))
                    return requesting(Error("redirect from https to plain http refused: " + *next));
                if (hops == kMaxRedirects)
                    return requesting(Error(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
                current = with_blanks_escaped(*next);
                continue;
            }
        }

        auto impl = std::make_unique<HttpBody::Impl>();
        impl->timeout = options.timeout;
        impl->status = status;
        const auto encoding = r.header(WINHTTP_QUERY_TRANSFER_ENCODING);
        const bool chunked = encoding && ascii_iequal(trim_header_value(narrow(*encoding)), "chunked");
        if (!chunked) {
            if (const auto value = r.header(WINHTTP_QUERY_CONTENT_LENGTH)) {
                const std::string text(trim_header_value(narrow(*value)));
                std::uint64_t n = 0;
                bool ok = !text.empty();
                for (const char c : text) {
                    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                        ok = false;
                        break;
                    }
                    n = n * 10 + static_cast<std::uint64_t>(c - '0');
                }
                if (ok) impl->length = n;
            }
        }
        // Answers that carry no body whatever their headers say.
        impl->length_checked = !chunked && status != 204 && status != 304 && status >= 200;
        impl->request = std::move(r);

        if (status >= 400 && status <= 599)
            return fail(http_status_error(status).context(fmt::format("bad status from {}", url)));
        const bool partial = status == 206;
        return HttpGet{HttpBody(std::move(impl)), partial};
    }
}

}  // namespace launcher
