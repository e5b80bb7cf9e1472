#include "http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "http_common.hpp"
#include "loaded_library.hpp"

namespace launcher {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl is loaded by the first client, on the thread of the job that
// needs it, rather than linked: with what it brings (TLS, HTTP/2, Kerberos,
// LDAP, ...) it is most of what the program loads before its window opens
// (about 12 ms of a start here), and nothing needs it before a check or an
// install begins.
struct Curl {
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_free) free;
    decltype(&curl_global_init) global_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_strerror) multi_strerror;
    decltype(&curl_share_cleanup) share_cleanup;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_strerror) url_strerror;
};

Result<Curl> load_curl() {
    const Result<void*> opened = open_library("libcurl.so.4");
    if (!opened) return fail(opened.error());
    void* const library = *opened;
    Curl curl{};
    const bool found = find_entry(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                     find_entry(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                     find_entry(library, "curl_easy_init", curl.easy_init) &&
                     find_entry(library, "curl_easy_pause", curl.easy_pause) &&
                     find_entry(library, "curl_easy_setopt", curl.easy_setopt) &&
                     find_entry(library, "curl_easy_strerror", curl.easy_strerror) &&
                     find_entry(library, "curl_free", curl.free) &&
                     find_entry(library, "curl_global_init", curl.global_init) &&
                     find_entry(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                     find_entry(library, "curl_multi_cleanup", curl.multi_cleanup) &&
                     find_entry(library, "curl_multi_info_read", curl.multi_info_read) &&
                     find_entry(library, "curl_multi_init", curl.multi_init) &&
                     find_entry(library, "curl_multi_perform", curl.multi_perform) &&
                     find_entry(library, "curl_multi_poll", curl.multi_poll) &&
                     find_entry(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                     find_entry(library, "curl_multi_strerror", curl.multi_strerror) &&
                     find_entry(library, "curl_share_cleanup", curl.share_cleanup) &&
                     find_entry(library, "curl_share_init", curl.share_init) &&
                     find_entry(library, "curl_share_setopt", curl.share_setopt) &&
                     find_entry(library, "curl_url", curl.url) &&
                     find_entry(library, "curl_url_cleanup", curl.url_cleanup) &&
                     find_entry(library, "curl_url_get", curl.url_get) &&
                     find_entry(library, "curl_url_set", curl.url_set) &&
                     find_entry(library, "curl_url_strerror", curl.url_strerror);
    if (!found) return fail("libcurl.so.4 lacks an entry point this program uses");
    return curl;
}

// Loaded once per process, by the first thread to ask, and kept.
const Result<Curl>& loaded_curl() {
    static const Result<Curl> loaded = load_curl();
    return loaded;
}

// Every curl call comes after global_init() succeeded: each needs a client,
// and a client is built only then.
const Curl& lib() { return *loaded_curl(); }

struct EasyDeleter {
    void operator()(CURL* h) const { lib().easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { lib().multi_cleanup(h); }
};
struct ShareDeleter {
    void operator()(CURLSH* h) const { lib().share_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const { lib().url_cleanup(h); }
};

// curl hands the body over in pieces of up to this size; large pieces keep
// loopback and LAN downloads from being limited by the per-call overhead.
constexpr long kCurlBufferSize = 512 * 1024;

// The longest a wait on the network sleeps before it looks at the cancel
// flag again; data that arrives wakes it at once.
constexpr std::chrono::milliseconds kCancelPoll{100};

// The scheme of a URL handle, lower-cased by curl; empty when it has none.
std::string scheme_of(CURLU* u) {
    char* scheme = nullptr;
    if (lib().url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) return {};
    std::string out(scheme);
    lib().free(scheme);
    return out;
}

Status global_init() {
    const Result<Curl>& curl = loaded_curl();
    if (!curl) return fail(curl.error().context("cannot initialise libcurl"));
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [&curl] { code = curl->global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return fail(fmt::format("cannot initialise libcurl: {}", curl->easy_strerror(code)));
    return {};
}

Error timed_out() { return Error("operation timed out"); }
Error cancelled() { return Error("cancelled"); }

}  // namespace

struct HttpBody::Impl {
    // First, so that it goes last: the share outlives every handle using it.
    std::shared_ptr<void> connections;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::string url;
    std::string range;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    std::chrono::milliseconds timeout{};
    CancelFlag cancel;

    // The reader's buffer while a read is in progress; null otherwise, so
    // that curl is paused instead of buffering the body by itself.
    std::byte* dst = nullptr;
    std::size_t dst_cap = 0;
    std::size_t dst_len = 0;
    // The tail of a curl piece that did not fit into the reader's buffer.
    std::vector<std::byte> spill;
    std::size_t spill_pos = 0;
    bool paused = false;

    bool headers_done = false;
    // The current answer's first Location with something in it: the only
    // kind curl follows.
    std::optional<std::string> location;
    // Where a redirect from https to http would have gone; the transfer was
    // stopped there.
    std::optional<std::string> refused_redirect;
    bool finished = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    std::optional<std::uint64_t> length;

    ~Impl() {
        if (multi && easy) lib().multi_remove_handle(multi.get(), easy.get());
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t len = size * n;
        const std::string_view line(data, len);
        if (self->headers_done) return len;  // trailers of the answer we took
        if (line.starts_with("HTTP/")) {
            self->location.reset();
        } else if (!self->location && line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
            if (const auto value = trim_header_value(line.substr(9)); !value.empty())
                self->location = std::string(value);
        }
        if (line != "\r\n" && line != "\n") return len;

        long code = 0;
        lib().easy_getinfo(self->easy.get(), CURLINFO_RESPONSE_CODE, &code);
        // An interim 1xx answer is followed by the real one.
        if (code < 200) return len;
        // curl follows a 3xx that says where to go, once its body is over;
        // any other answer is ours.
        if (code >= 300 && code < 400 && self->location) {
            if (auto target = self->leaves_https()) {
                self->refused_redirect = std::move(target);
                return 0;  // stops the transfer before curl follows
            }
            return len;
        }
        self->status = code;
        self->headers_done = true;
        return len;
    }

    // Where the redirect to `location` leads when it would take this https
    // request to plain http; nullopt when it may be followed. Resolved as
    // curl resolves it when following: one it cannot resolve, curl does not
    // follow either.
    std::optional<std::string> leaves_https() const {
        char* current = nullptr;
        if (lib().easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr)
            return std::nullopt;
        std::unique_ptr<CURLU, UrlDeleter> u(lib().url());
        if (!u || lib().url_set(u.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return std::nullopt;
        if (strcasecmp(scheme_of(u.get()).c_str(), "https") != 0) return std::nullopt;
        if (lib().url_set(u.get(), CURLUPART_URL, location->c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
            return std::nullopt;
        if (strcasecmp(scheme_of(u.get()).c_str(), "https") == 0) return std::nullopt;
        char* target = nullptr;
        if (lib().url_get(u.get(), CURLUPART_URL, &target, 0) != CURLUE_OK || target == nullptr) return location;
        std::string out(target);
        lib().free(target);
        return out;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t len = size * n;
        if (!self->headers_done) {
            // curl passes on no body of an answer it follows, so this one is
            // the answer, whatever its headers made of it.
            lib().easy_getinfo(self->easy.get(), CURLINFO_RESPONSE_CODE, &self->status);
            self->headers_done = true;
        }
        if (self->dst == nullptr || self->dst_len == self->dst_cap) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        std::size_t take = std::min(len, self->dst_cap - self->dst_len);
        std::memcpy(self->dst + self->dst_len, data, take);
        self->dst_len += take;
        if (take < len) {
            auto* rest = reinterpret_cast<const std::byte*>(data + take);
            self->spill.assign(rest, rest + (len - take));
            self->spill_pos = 0;
        }
        return len;
    }

    std::string error_text(CURLcode code) const {
        if (errbuf[0] != '\0') return std::string(errbuf.data());
        if (code == CURLE_URL_MALFORMAT) {
            // curl leaves its error buffer empty for a URL it cannot parse;
            // the URL API says what is wrong with it.
            std::unique_ptr<CURLU, UrlDeleter> u(lib().url());
            if (u) {
                CURLUcode uc = lib().url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
                if (uc != CURLUE_OK) return lib().url_strerror(uc);
            }
        }
        return lib().easy_strerror(code);
    }

    void collect_done() {
        int left = 0;
        while (CURLMsg* msg = lib().multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) {
                finished = true;
                result = msg->data.result;
            }
        }
    }

    bool cancel_set() const { return cancel && is_cancelled(cancel); }

    // Drives the transfer until `ready()` holds, the transfer ends or the
    // deadline passes (false), or the cancel flag is set ("cancelled").
    template <class Ready>
    Result<bool> drive(Clock::time_point deadline, Ready ready) {
        for (;;) {
            if (cancel_set()) return fail(cancelled());
            int running = 0;
            CURLMcode mc = lib().multi_perform(multi.get(), &running);
            if (mc != CURLM_OK) return fail(lib().multi_strerror(mc));
            collect_done();
            if (ready() || finished) return true;
            auto now = Clock::now();
            if (now >= deadline) return false;
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // Short slices keep the deadline and the cancel flag even when
            // curl would sleep longer.
            const int slice = static_cast<int>(std::clamp<long long>(wait, 1, kCancelPoll.count()));
            mc = lib().multi_poll(multi.get(), nullptr, 0, slice, nullptr);
            if (mc != CURLM_OK) return fail(lib().multi_strerror(mc));
        }
    }
};

HttpBody::HttpBody(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpBody::HttpBody(HttpBody&&) noexcept = default;
HttpBody& HttpBody::operator=(HttpBody&&) noexcept = default;
HttpBody::~HttpBody() = default;

long HttpBody::status() const { return impl_->status; }
std::optional<std::uint64_t> HttpBody::content_length() const { return impl_->length; }

Result<std::size_t> HttpBody::read(std::span<std::byte> buffer) {
    Impl& s = *impl_;
    if (s.cancel_set()) return fail(cancelled());
    if (buffer.empty()) return std::size_t{0};
    if (s.spill_pos < s.spill.size()) {
        std::size_t take = std::min(buffer.size(), s.spill.size() - s.spill_pos);
        std::memcpy(buffer.data(), s.spill.data() + s.spill_pos, take);
        s.spill_pos += take;
        if (s.spill_pos == s.spill.size()) {
            s.spill.clear();
            s.spill_pos = 0;
        }
        return take;
    }
    if (s.finished) {
        if (s.result != CURLE_OK) return fail(s.error_text(s.result));
        return std::size_t{0};
    }

    s.dst = buffer.data();
    s.dst_cap = buffer.size();
    s.dst_len = 0;
    struct Detach {
        Impl& s;
        ~Detach() { s.dst = nullptr; }
    } detach{s};

    if (s.paused) {
        s.paused = false;
        // Unpausing hands over the piece curl kept back, straight into `dst`.
        CURLcode rc = lib().easy_pause(s.easy.get(), CURLPAUSE_CONT);
        if (rc != CURLE_OK) return fail(s.error_text(rc));
    }
    auto deadline = Clock::now() + s.timeout;
    auto got = s.drive(deadline, [&] { return s.dst_len > 0; });
    if (!got) return fail(std::move(got.error()));
    if (s.dst_len > 0) return s.dst_len;
    if (!*got) return fail(timed_out());
    // Finished with nothing more to hand over: a clean end, or the reason the
    // body stopped short (a dropped connection, fewer bytes than announced).
    if (s.result != CURLE_OK) return fail(s.error_text(s.result));
    return std::size_t{0};
}

Result<HttpClient> build_http_client(HttpClientOptions options) {
    if (auto st = global_init(); !st) return fail(std::move(st.error()));
    HttpClient client;
    client.options_ = std::move(options);
    client.user_agent_ = build_config::USER_AGENT;
    // One request after another reuses the connection (and the name lookup
    // and TLS session) of the one before: each request keeps its own easy
    // and multi handle, and finds the open connections in this share. A
    // client is used by one thread only, so the share needs no locks.
    std::unique_ptr<CURLSH, ShareDeleter> share(lib().share_init());
    if (!share || lib().share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        lib().share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        lib().share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        return fail("cannot initialise libcurl: no share handle");
    client.connections_ = std::shared_ptr<void>(share.release(), [](void* h) {
        lib().share_cleanup(static_cast<CURLSH*>(h));
    });
    return client;
}

Result<HttpGet> http_get(HttpClient& client, std::string_view url, std::uint64_t offset) {
    auto requesting = [&](Error e) { return fail(std::move(e).context(fmt::format("requesting {}", url))); };

    auto impl = std::make_unique<HttpBody::Impl>();
    impl->url = with_blanks_escaped(url);
    const HttpClientOptions& options = client.options();
    impl->timeout = options.timeout;
    impl->cancel = options.cancel;
    impl->connections = client.connections();
    impl->multi.reset(lib().multi_init());
    impl->easy.reset(lib().easy_init());
    if (!impl->multi || !impl->easy) return requesting(Error("cannot create a curl handle"));

    CURL* h = impl->easy.get();
    auto ms = static_cast<long>(options.timeout.count());
    bool ok = lib().easy_setopt(h, CURLOPT_URL, impl->url.c_str()) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_ERRORBUFFER, impl->errbuf.data()) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_USERAGENT, client.user_agent().c_str()) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_BUFFERSIZE, kCurlBufferSize) == CURLE_OK &&
              // Operators move files behind redirects (mirrors, CDNs); follow
              // them as browsers do, over the same two protocols only.
              lib().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpBody::Impl::on_header) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_HEADERDATA, impl.get()) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpBody::Impl::on_body) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK &&
              lib().easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(impl->connections.get())) == CURLE_OK;
    if (ok && !options.test_roots.empty())
        ok = lib().easy_setopt(h, CURLOPT_CAINFO, options.test_roots.c_str()) == CURLE_OK;
    if (ok && offset > 0) {
        impl->range = fmt::format("{}-", offset);
        ok = lib().easy_setopt(h, CURLOPT_RANGE, impl->range.c_str()) == CURLE_OK;
    }
    if (!ok) return requesting(Error("cannot configure the request"));
    if (CURLMcode mc = lib().multi_add_handle(impl->multi.get(), h); mc != CURLM_OK)
        return requesting(Error(lib().multi_strerror(mc)));

    auto deadline = Clock::now() + options.timeout;
    auto got = impl->drive(deadline, [&] { return impl->headers_done; });
    if (!got) return requesting(std::move(got.error()));
    if (impl->refused_redirect)
        return requesting(Error("redirect from https to plain http refused: " + *impl->refused_redirect));
    if (!impl->headers_done) {
        if (!*got) return requesting(timed_out());
        if (impl->result != CURLE_OK) return requesting(Error(impl->error_text(impl->result)));
        // A transfer that ended cleanly without a blank line after headers
        // (only possible for odd servers): take what curl knows.
        lib().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &impl->status);
        impl->headers_done = true;
    }

    curl_off_t length = -1;
    if (lib().easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        impl->length = static_cast<std::uint64_t>(length);

    long status = impl->status;
    if (status >= 400 && status <= 599)
        return fail(http_status_error(status).context(fmt::format("bad status from {}", url)));

    bool partial = status == 206;
    return HttpGet{HttpBody(std::move(impl)), partial};
}

}  // namespace launcher
