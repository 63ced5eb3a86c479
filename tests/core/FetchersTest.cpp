/*
 * Checks how the paging fetchers stop, retry, pause and fail, without real waiting. A FakeService
 * supplies the page function and a virtual clock, a fetcher runs as a coroutine over both, and
 * collect stores its rows or its exception in a shared Outcome. FakeService::run moves the clock
 * forward and processes Qt events until that Outcome is done, so waits of minutes pass at once.
 * The tests then compare the recorded request times and paging values with tables, in milliseconds
 * from 0. The answer function must be set before run, which is what leads to its being called.
 */
#include "core/Clock.h"
#include "core/services/Fetchers.h"
#include "core/services/HandleError.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tendra::services;
using tendra::Clock;
using tendra::VirtualClock;
using nlohmann::json;

namespace {

using Rows = std::vector<json>;
using Start = std::function<QCoro::Task<Rows>(Clock&, PageFn)>;

// What a run leaves behind: rows on success, error on failure. finishedAtMs stays at -1, a time a
// clock that starts at 0 and moves forward cannot show, until the fetcher ends.
struct Outcome {
    bool done = false;
    Rows rows;
    std::exception_ptr error;
    std::int64_t finishedAtMs = -1;
};

// Takes the task and the pointer by value so that the coroutine frame owns them across
// suspensions; the clock is held by reference and must outlive the frame. An exception is turned
// into data here because the caller polls the Outcome and does not await this task.
QCoro::Task<> collect(QCoro::Task<Rows> task, Clock& clock, std::shared_ptr<Outcome> out) {
    try {
        // A failing fetcher throws at this co_await, so the assignment is skipped and rows stays
        // empty, even if some pages had arrived before the failure.
        out->rows = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    // Taken on both paths, success and failure, so that a test can see whether the fetcher waited
    // again after its last request.
    out->finishedAtMs = clock.nowMs();
    // Set last, because run takes it as the sign that the other fields are final.
    out->done = true;
}

// One remote service in virtual time: records when each request arrived (ms since the clock's
// start, 0) and with which paging values, and answers from `answer` (nullopt: the request fails).
struct FakeService {
    VirtualClock clock{0};
    std::function<std::optional<Page>(const FetchParams&, int call)> answer;
    // Thrown whenever the answer is nullopt. It is read at the time of each failure, so a test
    // that needs another error replaces it before run.
    ServiceError failure{ServiceError::Kind::Http, 503, {}, R"({"message":"Servicio no disponible"})", nullptr, {}};
    std::vector<std::int64_t> times;
    std::vector<FetchParams> params;

    // The returned function captures this, so the FakeService must stay in place and outlive the
    // fetcher. Its body has no co_await and takes no virtual time, which leaves the gaps between
    // entries of times to the fetcher's own waits.
    PageFn pageFn() {
        return [this](const FetchParams& p) -> QCoro::Task<Page> {
            // Recorded before the answer is computed, so a request that fails leaves its time and
            // paging values too.
            times.push_back(clock.nowMs());
            params.push_back(p);
            // The call number counts from 0 and includes failed requests, so a test can use it as
            // an index into a table with one entry per request.
            std::optional<Page> page = answer(p, static_cast<int>(times.size()) - 1);
            // The task carries this exception to the fetcher's co_await, where a failed remote
            // call would appear as well.
            if (!page) throw ServiceFailure(failure);
            co_return std::move(*page);
        };
    }

    // Runs a fetcher to its end, advancing virtual time in steps (at most one virtual hour).
    Outcome run(const Start& start) {
        auto out = std::make_shared<Outcome>();
        // QCoro tasks start eagerly, so the fetcher already runs up to its first wait inside this
        // statement. That puts the first request at 0, before the clock has moved.
        auto driver = collect(start(clock, pageFn()), clock, out);
        // The longest run expected in the tests takes 207 virtual seconds, so the bound of one
        // hour matters for a fetcher that hangs: the loop ends and the check below reports it.
        while (!out->done && clock.nowMs() < 3'600'000) {
            // Expected waits are whole seconds, and steps of half a second land on them exactly. A
            // step of 700 would go from 700 to 1400 and could record a request due at 1000 too
            // late.
            clock.advance(500);
            // This thread is busy in the loop, so events queued for it in Qt have to be delivered
            // here before the clock moves on.
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(out->done) << "the fetcher did not finish within an hour of virtual time";
        return *out;
    }
};

// Consecutive ids make paging mistakes visible: a lost page shows as a gap, a repeated one as
// duplicates, a misplaced one as a jump. ids(30, 3) gives 30, 31, 32.
Rows ids(int from, int count) {
    Rows rows;
    for (int i = from; i < from + count; ++i) rows.push_back(json{{"id", i}});
    return rows;
}

// With the defaults a page states no total and no next page, so a fetcher that pages by start has
// to find its end in another way, such as an empty page.
Page page(Rows rows, std::optional<int> total = std::nullopt, bool hasNext = false) {
    Page p;
    p.rows = std::move(rows);
    p.total = total;
    p.hasNextPage = hasNext;
    return p;
}

// Throws if a row has no id or one that is not a number, so a malformed row cannot pass as a
// match.
std::vector<int> idsOf(const Rows& rows) {
    std::vector<int> out;
    for (const json& row : rows) out.push_back(row.at("id").get<int>());
    return out;
}

std::vector<int> range(int from, int count) {
    std::vector<int> out;
    for (int i = from; i < from + count; ++i) out.push_back(i);
    return out;
}

// Selects which paging values show prints. It does not select the function that runs: that is the
// case's start, and the two must agree.
enum class Fetcher { Fetch, WithCache, NextPage, ById };

// The paging values that matter for each fetcher, as text.
std::string show(Fetcher fetcher, const FetchParams& p) {
    switch (fetcher) {
    case Fetcher::Fetch: return "start=" + std::to_string(p.start) + " limit=" + std::to_string(p.limit);
    case Fetcher::WithCache: return "page=" + std::to_string(p.page) + " total=" + std::to_string(p.total);
    case Fetcher::NextPage:
        return "start=" + std::to_string(p.start) + " limit=" + std::to_string(p.limit) + " " + p.sortDirection;
    case Fetcher::ById: return "id=" + p.id + " left=" + std::to_string(p.left);
    }
    // No enumerator gets here; the line gives the path after the switch a return value.
    return {};
}

std::vector<std::string> shown(Fetcher fetcher, const std::vector<FetchParams>& params) {
    std::vector<std::string> out;
    for (const FetchParams& p : params) out.push_back(show(fetcher, p));
    return out;
}

}  // namespace

// Where each fetcher stops, what it sends, and that rows come back concatenated in order.
TEST(Fetchers, EndConditionsPagingValuesAndRowOrder) {
    struct Case {
        const char* name;
        Fetcher fetcher;
        Start start;
        std::function<std::optional<Page>(const FetchParams&, int)> answer;
        // One text per request, in the form show gives for this fetcher, so the length of the list
        // also fixes how many requests are made.
        std::vector<std::string> requests;
        std::vector<int> rows;
    };
    // The page sizes can be read from the numbers. fetch asks for 30 rows at a time, and 30 + 15 =
    // 45 meets a total of 45 without a third request. fetchWithCache counts pages of 25, so a
    // total of 60 takes 25 + 25 + 10 rows over pages 0 to 2. fetchWithNextPage uses the limit it
    // is given, here 50.
    const std::vector<Case> cases = {
        {"fetch without total ends on an empty page", Fetcher::Fetch,
         [](Clock& c, PageFn f) { return fetch(c, std::move(f)); },
         [](const FetchParams& p, int) { return page(p.start < 60 ? ids(p.start, 30) : Rows{}); },
         {"start=0 limit=30", "start=30 limit=30", "start=60 limit=30"}, range(0, 60)},
        {"fetch ends when the rows reach the page's total", Fetcher::Fetch,
         [](Clock& c, PageFn f) { return fetch(c, std::move(f)); },
         [](const FetchParams& p, int) { return page(ids(p.start, p.start == 0 ? 30 : 15), 45); },
         {"start=0 limit=30", "start=30 limit=30"}, range(0, 45)},
        {"fetch ends on a page that says stop, keeping its rows", Fetcher::Fetch,
         [](Clock& c, PageFn f) { return fetch(c, std::move(f)); },
         [](const FetchParams& p, int call) {
             // With a total of 300, 240 rows are still to come after the second page, so it is
             // stop that has to end this run.
             Page result = page(ids(p.start, 30), 300);
             // Call 1 is the second request. Its 30 rows still count, hence the expected ids 0 to
             // 59.
             result.stop = call == 1;
             return result;
         },
         {"start=0 limit=30", "start=30 limit=30"}, range(0, 60)},
        {"fetchWithCache with total 60 asks pages 0, 1, 2", Fetcher::WithCache,
         [](Clock& c, PageFn f) { return fetchWithCache(c, 60, std::move(f)); },
         // The service would go on answering: the fetcher must stop at the total by itself.
         [](const FetchParams& p, int) { return page(ids(p.page * 25, p.page == 2 ? 10 : 25)); },
         {"page=0 total=60", "page=1 total=60", "page=2 total=60"}, range(0, 60)},
        {"fetchWithCache ends on an empty page before the total", Fetcher::WithCache,
         [](Clock& c, PageFn f) { return fetchWithCache(c, 100, std::move(f)); },
         [](const FetchParams& p, int) { return page(p.page == 0 ? ids(0, 25) : Rows{}); },
         {"page=0 total=100", "page=1 total=100"}, range(0, 25)},
        {"fetchWithNextPage ends on a page without a next page", Fetcher::NextPage,
         [](Clock& c, PageFn f) { return fetchWithNextPage(c, 50, std::move(f)); },
         [](const FetchParams& p, int call) { return page(ids(p.start, 50), std::nullopt, call < 2); },
         {"start=0 limit=50 asc", "start=50 limit=50 asc", "start=100 limit=50 asc"}, range(0, 150)},
        {"fetchWithNextPage ends on an empty page even if it claims more", Fetcher::NextPage,
         [](Clock& c, PageFn f) { return fetchWithNextPage(c, 50, std::move(f)); },
         [](const FetchParams& p, int call) { return page(call == 0 ? ids(p.start, 50) : Rows{}, std::nullopt, true); },
         {"start=0 limit=50 asc", "start=50 limit=50 asc"}, range(0, 50)},
        {"fetchById asks every id with the ids left, through empty answers", Fetcher::ById,
         [](Clock& c, PageFn f) { return fetchById(c, {"7", "8", "9"}, std::move(f)); },
         [](const FetchParams& p, int) {
             const int id = std::stoi(p.id);
             // Id 7 gives rows 70 and 71, id 8 none, id 9 gives 90 and 91. An empty page ends the
             // other fetchers, but here it must not keep id 9 from being asked.
             return page(id == 8 ? Rows{} : ids(id * 10, 2));
         },
         {"id=7 left=2", "id=8 left=1", "id=9 left=0"}, {70, 71, 90, 91}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.answer = c.answer;
        const Outcome out = service.run(c.start);
        ASSERT_FALSE(out.error);
        EXPECT_EQ(shown(c.fetcher, service.params), c.requests);
        EXPECT_EQ(idsOf(out.rows), c.rows);
        // One second between requests, none after the last page.
        for (std::size_t i = 0; i < service.times.size(); ++i) EXPECT_EQ(service.times[i], 1000 * std::int64_t(i));
        // Answers take no virtual time, so a wait after the last page would show as a later
        // finish.
        EXPECT_EQ(out.finishedAtMs, service.times.back());
    }
}

// After the nth failure in a row the expected wait is (n + 1) squared seconds: 4, 9, 16, 25, 36.
// Page 1 therefore succeeds at 4 + 9 + 16 = 29 s, the next request follows one second later at 30
// s, and its first failure waits 4 s again.
TEST(Fetchers, FetchWaitsLongerAfterEachFailureAndASuccessResetsTheCount) {
    // Page 1 fails three times; page 2 fails five times in a row, which fetch survives only
    // because the success of page 1 reset the count.
    FakeService service;
    // One entry per request, retries included. A request beyond the list makes at throw
    // std::out_of_range, which ends up in out.error and fails the test.
    const std::vector<bool> succeeds = {false, false, false, true, false, false, false, false, false, true, true};
    service.answer = [&](const FetchParams& p, int call) -> std::optional<Page> {
        if (!succeeds.at(call)) return std::nullopt;
        // Pages of 30, 30 and 5 rows reach the total of 65, so the third success is the last
        // request.
        return page(ids(p.start, p.start < 60 ? 30 : 5), 65);
    };
    const Outcome out = service.run([](Clock& c, PageFn f) { return fetch(c, std::move(f)); });
    ASSERT_FALSE(out.error);
    EXPECT_EQ(service.times, (std::vector<std::int64_t>{0, 4000, 13000, 29000,                //
                                                        30000, 34000, 43000, 59000, 84000, 120000,  //
                                                        121000}));
    // A retry must repeat start unchanged: 0 is sent four times (three failures and the success)
    // and 30 six times.
    EXPECT_EQ(shown(Fetcher::Fetch, service.params),
              (std::vector<std::string>{"start=0 limit=30", "start=0 limit=30", "start=0 limit=30", "start=0 limit=30",
                                        "start=30 limit=30", "start=30 limit=30", "start=30 limit=30",
                                        "start=30 limit=30", "start=30 limit=30", "start=30 limit=30",
                                        "start=60 limit=30"}));
    EXPECT_EQ(idsOf(out.rows), range(0, 65));
}

// Each fetcher's give-up point, the waits before it, and the error it raises.
TEST(Fetchers, GiveUpAfterTheirLimitOfConsecutiveFailures) {
    struct Case {
        const char* name;
        Start start;
        std::vector<bool> succeeds;  // per request, in order
        std::vector<std::int64_t> times;
    };
    // The failure that gives up has no wait after it: with a limit of 5 the sixth failure comes at
    // 4 + 9 + 16 + 25 + 36 = 90 s. fetchWithNextPage and fetchById are also passed 5, yet are
    // expected to stop at the third failure in a row, so that option does not set their limit.
    const std::vector<Case> cases = {
        {"fetch gives up at the sixth consecutive failure",
         [](Clock& c, PageFn f) { return fetch(c, std::move(f), {std::nullopt, 5, QStringLiteral("republicaDominicana")}); },
         {false, false, false, false, false, false},
         {0, 4000, 13000, 29000, 54000, 90000}},
        {"fetch with maxAttempts 2 gives up at the third",
         [](Clock& c, PageFn f) { return fetch(c, std::move(f), {std::nullopt, 2, QStringLiteral("republicaDominicana")}); },
         {true, false, false, false},
         {0, 1000, 5000, 14000}},
        {"fetchWithCache gives up as fetch",
         [](Clock& c, PageFn f) {
             return fetchWithCache(c, 500, std::move(f), {std::nullopt, 5, QStringLiteral("republicaDominicana")});
         },
         {false, false, false, false, false, false},
         {0, 4000, 13000, 29000, 54000, 90000}},
        {"fetchWithNextPage gives up at the third consecutive failure",
         [](Clock& c, PageFn f) {
             return fetchWithNextPage(c, 10, std::move(f), {std::nullopt, 5, QStringLiteral("republicaDominicana")});
         },
         {true, false, false, false},
         {0, 1000, 5000, 14000}},
        {"fetchById survives two failures of an element and gives up at the third of the next",
         [](Clock& c, PageFn f) {
             return fetchById(c, {"a", "b", "c"}, std::move(f), {std::nullopt, 5, QStringLiteral("republicaDominicana")});
         },
         {false, false, true, false, false, false},
         {0, 4000, 13000, 14000, 18000, 27000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        // The service's answer is the duplicate number text, which the message explains for the
        // Dominican Republic only: the fetcher must convert with the caller's country.
        service.failure = ServiceError{ServiceError::Kind::Http, 400, {},
                                       R"({"message":"Ya existe una factura con el número ingresado"})", nullptr, {}};
        service.answer = [&](const FetchParams& p, int call) -> std::optional<Page> {
            if (!c.succeeds.at(call)) return std::nullopt;
            // A total of 1000 and a claimed next page keep the paging fetchers from finishing
            // normally before they reach their failures.
            return page(ids(p.start, 10), 1000, true);
        };
        const Outcome out = service.run(c.start);
        EXPECT_EQ(service.times, c.times);
        EXPECT_EQ(out.finishedAtMs, c.times.back()) << "no wait after the failure that gives up";
        // Must hold before the rethrow, since std::rethrow_exception on a null pointer is
        // undefined behaviour.
        ASSERT_TRUE(out.error);
        try {
            std::rethrow_exception(out.error);
        } catch (const FetchGaveUp& gaveUp) {
            EXPECT_EQ(gaveUp.error.status, 400);
            EXPECT_EQ(gaveUp.message, handleError(service.failure, {{}, QStringLiteral("republicaDominicana"), {}}));
            // Backs up the comparison above: if the country had no effect, both sides could carry
            // the raw text and still be equal.
            EXPECT_NE(gaveUp.message, QStringLiteral("Ya existe una factura con el número ingresado"));
        } catch (...) {
            // Turns an exception of another type into a failed check that carries the case's name,
            // so the remaining cases still run.
            ADD_FAILURE() << "expected FetchGaveUp";
        }
    }
}

// With maxFetchPerMin 10: two requests at once, then 60 s before the 3rd, 13th, 23rd ...
// successful request; retries are not counted and never cause a pause of their own.
TEST(Fetchers, MaxFetchPerMinPausesAMinuteAfterTheFirstTwoAndThenEveryTen) {
    struct Case {
        const char* name;
        std::vector<bool> succeeds;
        std::vector<std::int64_t> times;
    };
    std::vector<bool> allSucceed(24, true);
    std::vector<bool> thirdFailsOnce(25, true);
    // Index 2 is the third request, the first one after the pause. The list is one entry longer
    // than allSucceed, so there are again 24 successes.
    thirdFailsOnce[2] = false;
    std::vector<bool> secondFailsOnce(4, true);
    secondFailsOnce[1] = false;
    // The pause comes on top of the usual second: after the request at 1000 the next is due at
    // 1000 + 1000 + 60000 = 62000, and after the twelfth at 71000 it is 132000. In the last case
    // the second success comes at 5000, after a retry wait of 4 s, which moves the third request
    // to 66000.
    const std::vector<Case> cases = {
        {"no failures", allSucceed,
         {0, 1000,                                                                      //
          62000, 63000, 64000, 65000, 66000, 67000, 68000, 69000, 70000, 71000,            // 3rd..12th
          132000, 133000, 134000, 135000, 136000, 137000, 138000, 139000, 140000, 141000,  // 13th..22nd
          202000, 203000}},                                                                // 23rd, 24th
        {"the first request after the pause fails once", thirdFailsOnce,
         {0, 1000,                                                                     //
          62000, 66000, 67000, 68000, 69000, 70000, 71000, 72000, 73000, 74000, 75000,  // 3rd (twice)..12th
          136000, 137000, 138000, 139000, 140000, 141000, 142000, 143000, 144000, 145000,  // 13th..22nd
          206000, 207000}},
        {"the second request fails once: its retry adds no pause", secondFailsOnce, {0, 1000, 5000, 66000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        const int successes = static_cast<int>(std::count(c.succeeds.begin(), c.succeeds.end(), true));
        service.answer = [&](const FetchParams& p, int call) -> std::optional<Page> {
            if (!c.succeeds.at(call)) return std::nullopt;
            // The total equals the number of successes, so with one row per page fetch ends on the
            // last listed request. The ids come out as 0, 1, 2 and so on only if start advances by
            // the rows received, not by the limit.
            return page(ids(p.start, 1), successes);
        };
        FetchOptions options;
        options.maxFetchPerMin = 10;
        const Outcome out = service.run([&](Clock& clock, PageFn f) { return fetch(clock, std::move(f), options); });
        ASSERT_FALSE(out.error);
        EXPECT_EQ(service.times, c.times);
        EXPECT_EQ(idsOf(out.rows), range(0, successes));
    }
}

// The exception passes from the answer through the page task and the fetcher, and must reach the
// Outcome with its type unchanged. A single recorded request shows that no retry took place.
TEST(Fetchers, AnExceptionOtherThanAServiceFailureIsNotRetried) {
    FakeService service;
    service.answer = [](const FetchParams&, int) -> std::optional<Page> { throw std::logic_error("bad row"); };
    const Outcome out = service.run([](Clock& c, PageFn f) { return fetch(c, std::move(f)); });
    EXPECT_EQ(service.times.size(), 1u);
    ASSERT_TRUE(out.error);
    EXPECT_THROW(std::rethrow_exception(out.error), std::logic_error);
}
