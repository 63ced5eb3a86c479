#include "Fetchers.h"

#include "core/services/HandleError.h"

#include <utility>

namespace tendra::services {

FetchGaveUp::FetchGaveUp(ServiceError e, QString userMessage)
    : ServiceFailure(std::move(e)), message(std::move(userMessage)), m_what(message.toStdString()) {}

const char* FetchGaveUp::what() const noexcept { return m_what.c_str(); }

namespace {

constexpr std::int64_t kPauseMs = 60'000;
constexpr int kPageSizeWithCache = 25;
constexpr int kPageSizeFetch = 30;
// fetchWithNextPage and fetchById survive two consecutive failures and give up at the third.
constexpr int kShortRetryFailures = 2;

// One download: sends the requests of a fetcher one after another with the waits between them,
// the per-minute pacing and the retries.
class PagedDownload {
public:
    PagedDownload(Clock& clock, PageFn& pageFn, const FetchOptions& options, int survivableFailures)
        : m_clock(clock), m_pageFn(pageFn), m_options(options), m_survivableFailures(survivableFailures) {}

    // The page for `params`, retried until it succeeds or the failures exceed what this download
    // survives (then FetchGaveUp).
    QCoro::Task<Page> request(const FetchParams& params) {
        for (;;) {
            if (m_sent > 0) co_await m_clock.sleep(backoffMs());
            co_await pace();
            ++m_sent;

            std::optional<ServiceError> failure;
            try {
                Page page = co_await m_pageFn(params);
                m_failures = 0;
                ++m_countThisMinute;
                co_return page;
            } catch (const ServiceFailure& caught) {
                failure = caught.error;
            }

            ++m_failures;
            if (m_failures > m_survivableFailures) {
                QString message = handleError(*failure, HandleErrorOptions{{}, m_options.country, {}});
                throw FetchGaveUp(std::move(*failure), std::move(message));
            }
        }
    }

private:
    // 1000 × (consecutive failures + 1)² ms: 1 s after a success, 4, 9, 16 ... s after failures.
    std::int64_t backoffMs() const {
        const std::int64_t factor = m_failures + 1;
        return 1000 * factor * factor;
    }

    // Per-minute pacing. The first two requests go out at once; the minute's count then counts as
    // full, so the third waits a pause; after each pause the maximum number of requests goes out
    // before the next pause. Only successful requests count: a retry of a page never adds a pause.
    QCoro::Task<> pace() {
        if (!m_options.maxFetchPerMin || *m_options.maxFetchPerMin <= 0) co_return;
        const int maximum = *m_options.maxFetchPerMin;
        if (!m_paused && m_countThisMinute >= 2) m_countThisMinute = maximum;
        if (m_countThisMinute >= maximum) {
            co_await m_clock.sleep(kPauseMs);
            m_paused = true;
            m_countThisMinute = 0;
        }
    }

    Clock& m_clock;
    PageFn& m_pageFn;
    const FetchOptions& m_options;
    const int m_survivableFailures;
    int m_sent = 0;             // requests sent, retries included
    int m_failures = 0;         // consecutive failures
    int m_countThisMinute = 0;  // successful requests since the last pause
    bool m_paused = false;      // whether a pacing pause has happened
};

void append(std::vector<nlohmann::json>& rows, Page& page) {
    rows.insert(rows.end(), std::make_move_iterator(page.rows.begin()), std::make_move_iterator(page.rows.end()));
}

int count(const std::vector<nlohmann::json>& rows) { return static_cast<int>(rows.size()); }

}  // namespace

QCoro::Task<std::vector<nlohmann::json>> fetch(Clock& clock, PageFn pageFn, FetchOptions options) {
    PagedDownload download(clock, pageFn, options, options.maxAttempts);
    std::vector<nlohmann::json> rows;
    for (;;) {
        FetchParams params;
        params.limit = kPageSizeFetch;
        params.start = count(rows);
        Page page = co_await download.request(params);
        const bool empty = page.rows.empty();
        append(rows, page);
        if (empty || page.stop || (page.total && count(rows) >= *page.total)) break;
    }
    co_return rows;
}

QCoro::Task<std::vector<nlohmann::json>> fetchWithCache(Clock& clock, int total, PageFn pageFn, FetchOptions options) {
    PagedDownload download(clock, pageFn, options, options.maxAttempts);
    std::vector<nlohmann::json> rows;
    for (;;) {
        FetchParams params;
        params.limit = kPageSizeWithCache;
        params.total = total;
        params.page = count(rows) / kPageSizeWithCache;
        Page page = co_await download.request(params);
        const bool empty = page.rows.empty();
        append(rows, page);
        if (empty || page.stop || count(rows) >= total) break;
    }
    co_return rows;
}

QCoro::Task<std::vector<nlohmann::json>> fetchWithNextPage(Clock& clock, int limit, PageFn pageFn,
                                                           FetchOptions options) {
    PagedDownload download(clock, pageFn, options, kShortRetryFailures);
    std::vector<nlohmann::json> rows;
    for (;;) {
        FetchParams params;
        params.limit = limit;
        params.start = count(rows);
        params.sortDirection = "asc";
        Page page = co_await download.request(params);
        const bool empty = page.rows.empty();
        append(rows, page);
        if (empty || page.stop || !page.hasNextPage) break;
    }
    co_return rows;
}

QCoro::Task<std::vector<nlohmann::json>> fetchById(Clock& clock, std::vector<std::string> ids, PageFn pageFn,
                                                   FetchOptions options) {
    PagedDownload download(clock, pageFn, options, kShortRetryFailures);
    std::vector<nlohmann::json> rows;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        FetchParams params;
        params.id = ids[i];
        params.left = static_cast<int>(ids.size() - i - 1);
        Page page = co_await download.request(params);
        append(rows, page);
        if (page.stop) break;
    }
    co_return rows;
}

}  // namespace tendra::services
