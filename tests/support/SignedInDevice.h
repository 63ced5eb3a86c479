#pragma once

// One device signed in to a demo company of the in-process stand-in, at station 1: the state, the
// settings, the service clients, the query cache and the local database of a real start, without
// the screens. Operations run on it against the stand-in on virtual time.

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shifts/ShiftFigures.h"
#include "shifts/Shifts.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"

#include "support/DemoCompany.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace tendra::test {

using nlohmann::json;

// Drives a task to its end on virtual time; true when it failed with an exception.
template <class T>
bool failsOn(VirtualClock& clock, QCoro::Task<T>& task) {
    bool failed = false;
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            failed = true;
        }
        done = true;
    };
    auto runner = body();
    EXPECT_TRUE(drive(clock, [&] { return done; }, 600'000, 250)) << "the task did not end";
    return failed;
}

// One device signed in to a demo company of the in-process stand-in, at station 1.
struct SignedInDevice {
    TempDir dir;
    VirtualClock& clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    store::LocalDatabase db{clock};
    Store state;
    std::unique_ptr<store::Context> ctx;
    QStringList asked;  // what the station check asked the station settings dialog for

    SignedInDevice(VirtualClock& c, sandbox::Sandbox& stand, const sandbox::DemoCompany& company) : clock(c) {
        const auto& session = stand.createSession(company.id, company.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand.clientSettings()));
        db.startDB(dir.file(QStringLiteral("posv2.sqlite")));
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<shifts::ShiftsSlice>();
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        ctx->openStationSettings = [this](const QStringList& items) { asked = items; };
        auto user = store::fetchUser(*ctx);
        EXPECT_TRUE(finishOn(clock, user).ok);
        const json station = *stand.storage().get("stations", company.id, "1");
        state.update<AppSlice>([&station](AppSlice& a) { a.station = station; });
        const json banks = stand.storage().list("banks", company.id);
        state.update<BanksSlice>([&banks](BanksSlice& s) { s.data = banks; });
    }
    ~SignedInDevice() {
        requester.close();
        services::closeNetwork(network);
    }

    void readStatus() {
        auto read = shifts::getShiftStatus(*ctx);
        finishOn(clock, read);
    }
    bool readTotals() {
        auto read = shifts::getShiftPayments(*ctx);
        return finishOn(clock, read);
    }
    shifts::ShiftFigures figures() const { return shifts::figuresOfOpenShift(state.get<shifts::ShiftsSlice>()); }
};

}  // namespace tendra::test
