#pragma once

#include "core/Clock.h"
#include "core/services/Requester.h"
#include "core/services/ServiceError.h"

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tendra::services {

// A page callback reports a remote failure by throwing ServiceFailure (Requester.h), as every remote
// call does; the fetchers retry on it. Only that exception counts as a failed request: anything
// else a callback throws is a fault of the callback and passes through the fetcher at once.

// Thrown by a fetcher that gave up: the last failure and its message from handleError. It is a
// ServiceFailure, so code that handles remote failures in general handles this one too.
struct FetchGaveUp : ServiceFailure {
    QString message;
    FetchGaveUp(ServiceError e, QString userMessage);
    const char* what() const noexcept override;

private:
    std::string m_what;
};

// What a page callback returns.
struct Page {
    std::vector<nlohmann::json> rows;
    std::optional<int> total;  // the service's total, when it reports one (fetch)
    bool hasNextPage = false;  // fetchWithNextPage
    bool stop = false;         // the callback says nothing more is needed; its rows are kept
};

// The paging values a page callback receives; each fetcher fills the ones it uses.
struct FetchParams {
    int limit = 30;
    int start = 0;
    int total = 0;
    int page = 0;
    int left = 0;
    std::string id;
    std::string sortDirection;
    nlohmann::json extra;
};

using PageFn = std::function<QCoro::Task<Page>(const FetchParams&)>;

struct FetchOptions {
    // Requests per minute; after the first two requests the fetcher pauses 60 s, then lets this
    // many successful requests through per pause. Unset (or not positive): no pacing.
    std::optional<int> maxFetchPerMin;
    // Consecutive failures fetch and fetchWithCache survive; the next one gives up.
    int maxAttempts = 5;
    // Country for the message of a failure that gives up.
    QString country;
};

// Every fetcher waits 1000 × (attempts + 1)² ms before each request after the first, where
// attempts is the number of consecutive failures so far (1 s after a success); a success resets
// the count. Every fetcher also ends after a page with `stop`. Rows of all pages are returned
// concatenated in the order received. Giving up throws FetchGaveUp without a further wait.
// `clock` must outlive the returned task.

// `limit` 30, `start` = rows so far. Ends on an empty page or when the rows reach the page's
// `total`. Gives up at the failure following `maxAttempts` consecutive ones.
QCoro::Task<std::vector<nlohmann::json>> fetch(Clock& clock, PageFn pageFn, FetchOptions options = {});

// `total` as given, `page` = rows so far ÷ 25 (rounded down), `limit` 25. Ends on an empty page or
// when the rows reach `total`. Gives up as fetch.
QCoro::Task<std::vector<nlohmann::json>> fetchWithCache(Clock& clock, int total, PageFn pageFn,
                                                        FetchOptions options = {});

// `limit` as given, `start` = rows so far, `sortDirection` "asc". Ends on an empty page or a page
// without `hasNextPage`. Gives up at the third consecutive failure (maxAttempts is not used).
QCoro::Task<std::vector<nlohmann::json>> fetchWithNextPage(Clock& clock, int limit, PageFn pageFn,
                                                           FetchOptions options = {});

// One call per id, in order, with `id` and `left` = the ids still to ask after this one. Ends when
// the list is done. Gives up at an element's third consecutive failure (maxAttempts is not used).
QCoro::Task<std::vector<nlohmann::json>> fetchById(Clock& clock, std::vector<std::string> ids, PageFn pageFn,
                                                   FetchOptions options = {});

}  // namespace tendra::services
