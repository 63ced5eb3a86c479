/*
 * Exercises the receipt settings form from sign-in to saved record: a user signs in against an
 * in-process service, the form is edited through its own fields, and the outcome is read back from
 * the service's storage, the client's state and two recorded lists. The fixture owns the whole
 * client stack. signIn must run before a save, because the save hook dereferences the context that
 * signIn builds. Asynchronous work is run to its end by test::finishOn on the virtual clock.
 * Toasts and navigation end in plain lists, so a test can check what the screen asked for.
 */
#include "print/PrintSettingsScreen.h"

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "sandbox/Faults.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"
#include "ui/Toast.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tendra::print {
namespace {

using nlohmann::json;

// A signed-in demo company against the in-process stand-in.
struct PrintScreen : test::WithStandIn<5> {
    // Declared first so that it is destroyed last: settings, secrets and the database all keep
    // files inside it, and members go in reverse order.
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    store::LocalDatabase db{clock};
    Store state;
    // Null until signIn has run; the save hook made in screen() dereferences it when a save
    // starts.
    std::unique_ptr<store::Context> ctx;
    std::string companyId;
    std::vector<ToastMessage> toasts;
    QStringList routes;

    void SetUp() override {
        stand->reset();
        // The expectations compare Spanish literals, so the language is fixed before a screen is
        // built.
        Texts::instance().init(QStringLiteral("es_CO"));
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
    }
    void TearDown() override {
        // This runs before the members are destroyed. The requester is closed ahead of the network
        // manager it was built on.
        requester.close();
        services::closeNetwork(network);
    }
    // Creates the session on the service first, then stores both of its tokens, and only then
    // builds the clients and the context, so that fetchUser runs with the session in place. The
    // admin flag picks which demo user signs in: the cashier lacks the right to change print
    // settings.
    void signIn(bool admin) {
        const auto& demo = test::demoCompany("colombia");
        companyId = demo.id;
        const auto& session = stand->createSession(demo.id, admin ? demo.admin.id : demo.cashier.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
    }
    std::unique_ptr<PrintSettingsScreen> screen() {
        PrintSettingsHooks hooks;
        hooks.save = [this](json ls) { return savePrintSettings(*ctx, std::move(ls)); };
        hooks.toast = [this](const ToastMessage& t) { toasts.push_back(t); };
        hooks.navigate = [this](const QString& path) { routes << path; };
        return std::make_unique<PrintSettingsScreen>(state, std::move(hooks));
    }
    // Writes a one-colour square picture and returns its path. The name is used exactly as given,
    // which lets a test pass one with markup in it.
    QString png(const QString& name, int side) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = dir.file(name);
        image.save(path, "PNG");
        return path;
    }
};

TEST_F(PrintScreen, SavingStoresTheSettingsAndThePictureAndReplacesTheUser) {
    signIn(true);
    auto s = screen();
    ASSERT_TRUE(s->allowed());
    EXPECT_FALSE(s->saveButton()->isEnabled()) << "nothing changed yet";

    PrintSettings values = s->values();
    values.templateName = QStringLiteral("modern");
    values.format = 57;
    // The double quotes are there to be converted: the stored phrase below has apostrophes in
    // their place.
    values.customPhrase = QStringLiteral("Vuelva \"pronto\"");
    s->setValues(values);
    EXPECT_TRUE(s->saveButton()->isEnabled());
    ASSERT_TRUE(s->takeImage(png(QStringLiteral("logo.png"), 8)).isEmpty());
    // The preview shows the chosen paper at once.
    ASSERT_NE(s->preview()->renderer(), nullptr);
    EXPECT_EQ(s->preview()->renderer()->paper().widthMm, 57);

    auto save = s->save();
    EXPECT_TRUE(test::finishOn(clock, save));

    // Read from the service's own storage and not from the client, so the check covers what was
    // really sent.
    const json stored = stand->storage().get("companies", "_", companyId).value_or(json::object())["localSettings"];
    EXPECT_EQ(stored["printTemplate"], "modern");
    EXPECT_EQ(stored["printFormat"], "57MM");
    EXPECT_EQ(stored["customPhrase"], "Vuelva 'pronto'");
    const QString image = QString::fromStdString(stored.value("imageOrQr", std::string()));
    EXPECT_TRUE(image.startsWith(stand->baseUrl().toString() + QStringLiteral("/images/"))) << image.toStdString();
    // Every receipt reads the new settings from the signed-in user at once.
    const PrintSettings now = printSettingsOfCompany(company(state.get<AuthSlice>()));
    EXPECT_EQ(now.templateName, "modern");
    EXPECT_EQ(now.format, 57);
    // A successful save reports exactly once and then leaves for the settings page.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, QStringLiteral("¡Ya está! 🎨"));
    EXPECT_EQ(routes, QStringList{QStringLiteral("/settings")});
}

// The limit is exclusive: 200 characters already give the error, so 199 is the longest phrase that
// can be saved. Typing the shorter phrase also counts as a change, without which the button would
// stay disabled.
TEST_F(PrintScreen, PhraseLimitAndPictureChecksKeepTheFormFromSaving) {
    signIn(true);
    auto s = screen();
    s->phraseField()->setText(QString(200, QLatin1Char('a')));
    EXPECT_EQ(s->phraseError(), QStringLiteral("200 de 200 carecteres"));
    EXPECT_FALSE(s->saveButton()->isEnabled());
    s->phraseField()->setText(QString(199, QLatin1Char('a')));
    EXPECT_TRUE(s->saveButton()->isEnabled());

    // The name ends in .png but the content is text, so a check of the extension alone would let
    // it through.
    const QString text = dir.file(QStringLiteral("notes.png"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    EXPECT_FALSE(s->takeImage(text).isEmpty()) << "only pictures";
    const QString big = dir.file(QStringLiteral("big.bmp"));
    // BMP keeps pixels uncompressed, which makes the size predictable: 1200 × 1200 × 3 bytes is
    // 4,320,000. A one-colour PNG of the same size could shrink below the cap.
    QImage(1200, 1200, QImage::Format_RGB32).save(big, "BMP");  // about 4 MB
    EXPECT_FALSE(s->takeImage(big).isEmpty()) << "over the size cap";
}

TEST_F(PrintScreen, WithoutThePrintRightTheScreenOnlyShows) {
    signIn(false);
    auto s = screen();
    EXPECT_FALSE(s->allowed());
    // Index 0 is the 57 mm paper, as the preview width below shows.
    s->formatField()->setCurrentIndex(0);
    EXPECT_FALSE(s->saveButton()->isEnabled());
    EXPECT_EQ(s->preview()->renderer()->paper().widthMm, 57) << "the preview still follows the form";
    // Called directly because a disabled button does not stop a caller: the save itself has to end
    // with false.
    auto save = s->save();
    EXPECT_FALSE(test::finishOn(clock, save));
}

// Mend: the service's message and the picked file's name are outside text, shown as written.
TEST_F(PrintScreen, ServiceMessagesAndFileNamesShowAsPlainText) {
    signIn(true);
    auto s = screen();
    const QString path = png(QStringLiteral("<b>logo<img src=x>.png"), 8);
    // Some file systems refuse angle brackets in names and png() does not report a failed write,
    // so the file is checked before the form gets it.
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    const QString refusal = s->takeImage(path);
    ASSERT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    auto* name = s->findChild<QLabel*>(QStringLiteral("imageName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("<b>logo<img src=x>.png"));
    // text() returns the raw string in rich text mode too, so only the format proves that the name
    // is shown as written.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);

    // Makes the updateUser operation answer with an error whose message holds markup, so that the
    // form has outside text to show.
    sandbox::Fault fault;
    fault.target = QStringLiteral("updateUser");
    fault.kind = sandbox::Fault::Kind::GraphqlError;
    fault.errorType = "Unauthorized";
    fault.message = "<a href=\"https://phishing.test\">Vuelve a iniciar sesión</a>";
    stand->faults().add(fault);
    auto save = s->save();
    EXPECT_FALSE(test::finishOn(clock, save));
    auto* error = s->findChild<QLabel*>(QStringLiteral("formError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().contains(QStringLiteral("<a href="))) << error->text().toStdString();
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace tendra::print
