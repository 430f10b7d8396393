#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleSupport/Error.hpp"
#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

// A request failed before a complete answer arrived (or the answer broke a limit of the request).
class HttpError : public Error {
public:
    enum class Case { invalidURL, insecureURL, connection, timedOut, tooLarge, tooManyRedirects, cancelled };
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
