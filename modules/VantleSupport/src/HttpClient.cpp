/*
 * Fetches a URL with libcurl, following redirects itself so that each address passes the same
 * scheme check before it is contacted. HttpClient::get runs one transfer per hop, and the
 * callbacks onHeader, onBody and onProgress share that hop's Transfer through libcurl's user
 * pointers. onHeader has to record the status before onBody runs, because the status decides where
 * body bytes go. An exception from the body sink is kept in the Transfer and rethrown once libcurl
 * has returned; libcurl's own failures become HttpError.
 */
#include "VantleSupport/HttpClient.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

#include "Curl.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Gives nothing when libcurl is not loaded, the text is not a URL it accepts, or there is no host.
// Scheme and host come back in lower case, which the plain comparisons in accepts() and
// isLoopback() rely on.
std::optional<UrlParts> parse(const std::string& url) {
    const Curl& api = curl();
    if (!api.loaded) return std::nullopt;
    std::unique_ptr<CURLU, decltype(api.url_cleanup)> u(api.url(), api.url_cleanup);
    if (!u || api.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    UrlParts parts;
    if (api.url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) parts.scheme = scheme;
    if (api.url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) parts.host = host;
    api.free(scheme);
    api.free(host);
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (parts.host.empty()) return std::nullopt;
    return parts;
}

bool isLoopback(const std::string& host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    if (host.rfind("127.", 0) != 0) return false;
    return host.find_first_not_of("0123456789.") == std::string::npos;
}

// State of a single hop. libcurl holds a plain pointer to it, so it must stay in place until
// easy_perform returns.
struct Transfer {
    const HttpRequest* request = nullptr;
    long status = 0;  // of the answer being received, from its status line
    std::uint64_t received = 0;
    // Taken from Content-Length; 0 when the answer gave none.
    std::uint64_t announced = 0;
    std::exception_ptr sinkFailure;
    std::string body;
    std::map<std::string, std::string> headers;
    std::size_t maxBytes = 0;
    bool overflow = false;
    std::stop_token stop;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    const bool success = t->status >= 200 && t->status < 300;
    const bool sinks = success && t->request->bodySink;
    // Returning n reports the bytes as consumed, so the transfer goes on to its end; they count
    // neither as received nor toward maxBytes.
    if (!success && t->request->bodySink) return n;  // a redirect's or a refusal's body is not the file
    // The limit is checked before the piece is delivered: with 900 bytes received and a maximum of
    // 1000, a piece of 200 is refused whole.
    if (t->received + n > t->maxBytes) {
        t->overflow = true;
        return 0;  // ends the transfer with a write error
    }
    t->received += n;
    if (sinks) {
        try {
            t->request->bodySink(std::string_view(data, n));
        } catch (...) {
            // An exception must not unwind through libcurl's C frames, so it is carried across
            // them and the transfer is ended by returning 0.
            t->sinkFailure = std::current_exception();
            return 0;
        }
    } else {
        t->body.append(data, n);
    }
    if (success && t->request->onProgress) t->request->onProgress(t->received, t->announced);
    return n;
}

// libcurl hands over one complete header line per call. Names are stored in lower case, and a
// repeated name keeps its last value.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after 100 Continue)
        t->headers.clear();
        const auto space = line.find(' ');
        // For "HTTP/1.1 200 OK" the number is read just after the first space and ends at the next
        // one, giving 200.
        t->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        t->announced = 0;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        // The line ending had to go first, because trimmedHorizontal keeps line breaks.
        t->headers[name] = text::trimmedHorizontal(value);
        if (name == "content-length") t->announced = std::strtoull(t->headers[name].c_str(), nullptr, 10);
    }
    return n;
}

// A nonzero result makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which get() reports as
// cancelled.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

HttpClient::HttpClient(bool allowLoopbackHTTP) : allowLoopbackHTTP_(allowLoopbackHTTP) {}

bool HttpClient::accepts(const std::string& url) const {
    auto parts = parse(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && allowLoopbackHTTP_ && isLoopback(parts->host);
}

// Any HTTP status that is not a followed redirect is returned as a response, 404 included; only
// failures to complete the exchange throw.
HttpResponse HttpClient::get(const HttpRequest& request, std::stop_token stop) const {
    // One deadline covers all hops, so a chain of redirects cannot stretch the timeout: each hop
    // gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    std::string url = request.url;
    const Curl& api = curl();
    if (!api.loaded) throw HttpError(HttpError::Case::connection, "Could not start a transfer: " + api.error);
    for (int hop = 0;; ++hop) {
        if (!parse(url)) throw HttpError(HttpError::Case::invalidURL, "Invalid address: " + url);
        if (!accepts(url)) throw HttpError(HttpError::Case::insecureURL, "Refused a non-HTTPS address: " + url);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Zero must not reach CURLOPT_TIMEOUT_MS below, where libcurl reads it as no time limit.
        if (left.count() <= 0) throw HttpError(HttpError::Case::timedOut, "Timed out: " + request.url);

        std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
        if (!curl) throw HttpError(HttpError::Case::connection, "Could not start a transfer");
        Transfer t;
        t.request = &request;
        t.maxBytes = request.maxBytes;
        t.stop = stop;
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) headers = api.slist_append(headers, (name + ": " + value).c_str());
        std::unique_ptr<curl_slist, decltype(api.slist_free_all)> headerList(headers, api.slist_free_all);

        CURL* h = curl.get();
        api.easy_setopt(h, CURLOPT_URL, url.c_str());
        api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, allowLoopbackHTTP_ ? "http,https" : "https");
        // Were libcurl to follow redirects, the new addresses would bypass accepts() and the hop
        // count.
        api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which matters in a program with
        // several threads.
        api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // A stop or a timeout during the name's lookup ends the transfer at once: the lookup's own
        // thread, which may wait minutes on a silent DNS server, is left to end by itself instead of
        // being waited for (libcurl 7.87 and later; an older one ignores the option).
        api.easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
        api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
        // Stops an answer whose announced size is too large; onBody enforces the same limit on the
        // bytes that actually arrive.
        api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
        api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
        api.easy_setopt(h, CURLOPT_WRITEDATA, &t);
        api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
        api.easy_setopt(h, CURLOPT_HEADERDATA, &t);
        // Without this libcurl leaves its progress callback uncalled, and a stop request would go
        // unnoticed.
        api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        api.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        api.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        // No proxy from the environment unless the request asks for one, and none to this PC itself.
        if (!request.environmentProxy || isLoopback(parse(url)->host)) api.easy_setopt(h, CURLOPT_PROXY, "");

        CURLcode rc = api.easy_perform(h);
        // Checked before rc, which would show only a general write error in place of the sink's
        // own exception.
        if (t.sinkFailure) std::rethrow_exception(t.sinkFailure);
        if (rc != CURLE_OK) {
            if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpError(HttpError::Case::cancelled, "Cancelled: " + url);
            // The flag is needed because onBody's refusal also reaches rc as a plain write error.
            if (t.overflow || rc == CURLE_FILESIZE_EXCEEDED)
                throw HttpError(HttpError::Case::tooLarge, "The answer is larger than " + std::to_string(request.maxBytes) + " bytes: " + url);
            if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpError(HttpError::Case::timedOut, "Timed out: " + url);
            const std::string said = std::string(api.easy_strerror(rc)) + ": " + url;
            // Separates a server that could not be reached, a connection refused at the TLS or
            // proxy stage, and an answer broken off midway; the remaining codes fall through to
            // the general connection error.
            switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT: throw HttpError(HttpError::Case::unreachable, said);
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_USE_SSL_FAILED:
            case CURLE_PROXY: throw HttpError(HttpError::Case::refused, said);
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM: throw HttpError(HttpError::Case::cut, said);
            default: break;
            }
            throw HttpError(HttpError::Case::connection, std::string(api.easy_strerror(rc)) + ": " + url);
        }
        long status = 0;
        api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* redirect = nullptr;
        api.easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
        // A 3xx answer without a redirect address, such as 304, is returned to the caller like any
        // other.
        if (status >= 300 && status < 400 && redirect) {
            // With maxRedirects at 2, hops 0 and 1 may redirect and a redirect on hop 2 throws, so
            // at most three requests are made.
            if (hop >= request.maxRedirects) throw HttpError(HttpError::Case::tooManyRedirects, "Too many redirects: " + request.url);
            // Copied now, since the string belongs to the handle that is released when this pass
            // of the loop ends.
            url = redirect;
            continue;
        }
        // The address returned is the last one fetched, after redirects. The body is empty when
        // the request has a sink.
        return HttpResponse{status, std::move(t.body), url, std::move(t.headers)};
    }
}

std::vector<MissingLibrary> HttpClient::missingLibraries() { return curl().missing; }

}  // namespace vantle
