#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VantleSupport/Error.hpp"
#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

// A request failed before a complete answer arrived (or the answer broke a limit of the request).
class HttpError : public Error {
public:
    // `unreachable`: the host's name could not be looked up or nothing answered at its address (no
    // network). `refused`: the secure connection or a proxy refused the exchange (a certificate that
    // cannot be checked, a TLS failure). `cut`: the connection ended before the whole answer came.
    // `connection`: any other failure of the transfer.
    enum class Case { invalidURL, insecureURL, connection, unreachable, refused, cut, timedOut, tooLarge, tooManyRedirects, cancelled };
    HttpError(Case c, const std::string& text) : Error(text), case_(c) {}
    Case kind() const { return case_; }

private:
    Case case_;
};

struct HttpRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds timeout{20000};  // the whole exchange, redirects included
    std::size_t maxBytes = 10 * 1024 * 1024;   // a longer body fails with tooLarge
    int maxRedirects = 5;
    // Through the proxy the environment names (https_proxy, no_proxy, …) rather than none; never
    // for a loopback address.
    bool environmentProxy = false;
    // When set, a successful (2xx) answer's body is handed here as it arrives instead of being
    // kept in the response; an exception it throws ends the transfer and leaves get() as it is.
    std::function<void(std::string_view)> bodySink{};
    // When set, called as the body of a successful answer arrives: the bytes so far and the whole
    // size the answer announced (0 when it announced none).
    std::function<void(std::uint64_t received, std::uint64_t total)> onProgress{};
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string finalURL;  // after redirects
    std::map<std::string, std::string> headers;  // of the final answer, names lower-cased
};

// GET requests over libcurl. HTTPS only, at every hop of a redirect chain: each redirect target is
// checked before it is followed. Plain HTTP is accepted only when `allowLoopbackHTTP` is set and
// the host is a loopback address (127.0.0.0/8, ::1, "localhost"); that is for tests running a
// local server. A body is kept in memory up to the request's limit. Safe to use from several
// threads at once (each call has its own handle); blocks the calling thread; `stop` ends a
// transfer early with HttpError::cancelled.
class HttpClient {
public:
    explicit HttpClient(bool allowLoopbackHTTP = false);

    // Throws HttpError; any status code is an answer, not an error.
    HttpResponse get(const HttpRequest& request, std::stop_token stop = {}) const;

    // Whether this client would request `url` (scheme, host and form).
    bool accepts(const std::string& url) const;

    // libcurl when it cannot be opened: nothing can then be downloaded. The first call opens it
    // (from any thread; it loads many more libraries) and it stays open for the transfers.
    static std::vector<MissingLibrary> missingLibraries();

private:
    bool allowLoopbackHTTP_;
};

}  // namespace vantle
