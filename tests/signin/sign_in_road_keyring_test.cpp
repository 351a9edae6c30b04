// Whole Google sign-ins through the desktop: the controller presents the provider's page, a
// scripted browser fetches it from the loopback HTTPS provider and starts the real executable
// with the redirect, which forwards it over the instance channel; the code is exchanged, the
// profile read, and the session lands in a real keyring.
#include "app/SablewickhavenApp.h"
#include "platform/InstanceChannel.h"
#include "platform/Keychain.h"
#include "platform/WebAuthenticationSession.h"
#include "signin/SignInBundle.h"
#include "signin/SignInController.h"
#include "support/IdTokens.h"
#include "support/KeyringSession.h"
#include "support/OAuthProviderStandIn.h"
#include "support/ScriptedBrowser.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <future>

namespace {

using Reply = LoopbackHttpServer::Reply;
// SetUp refuses to run unless this built executable exists and can be executed.
const QString Executable = QStringLiteral(KOVANI_TEST_BINARY_DIR "/Kovani.app/Contents/MacOS/Kovani");
const QString ClientID = QStringLiteral("123-abc.apps.example");
// Used only when a test configures a server client ID, which then becomes the requested audience.
const QString ServerClientID = QStringLiteral("999-backend.apps.example");

// calls counts completion callbacks, so a test can assert that exactly one arrived; result and
// error keep what the last call passed.
struct Outcome {
    int calls = 0;
    std::optional<SignInResult> result;
    std::optional<DomainError> error;
};

class SignInRoad : public ::testing::Test {
protected:
    // The order matters: the test CA must be trusted before the loopback HTTPS provider is
    // reached, and the bundle and scripted browser must sit in the temporary directory before any
    // sign-in starts.
    void SetUp() override
    {
        ASSERT_TRUE(KeyringSession::active());
        ASSERT_TRUE(QFileInfo(Executable).isExecutable());
        TestCertificates::trustTestCA();
        // The bundle registers the client ID's callback scheme, and write must return something
        // non-empty.
        ASSERT_FALSE(SignInBundle::write(dir.path() + "/Kovani.app", ClientID).isEmpty());
        browserLog = dir.filePath("browser.log");
        ScriptedBrowser::install(dir.path(), Executable, browserLog);
        // This process must hold the listening side, so the executable the browser starts forwards
        // the redirect here and into the window.
        ASSERT_EQ(channel.claim(), InstanceChannel::Claim::listening);
        SablewickhavenApp::connectInstanceChannel(channel, window);
        window.resize(800, 600);
        window.show();

        // The default user-information reply, used by every test that does not set its own.
        provider.server().setReply("/oauth2/v3/userinfo",
                                   Reply::json(R"({"sub":"1","name":"Ada Lovelace","given_name":"Ada","family_name":"Lovelace","picture":"https://images.test/ada.png","email":"other@example.com"})"));
    }

    // Points all three hosts at the loopback provider's port, and keeps Info.plist and the
    // defaults file inside the temporary directory; server, when given, is passed to the
    // configuration as the server client ID.
    std::unique_ptr<SignInController> controller(const std::optional<QString>& server = std::nullopt)
    {
        SignInController::Environment env = SignInController::Environment::standard();
        env.infoPlistPath = dir.path() + "/Kovani.app/Contents/Info.plist";
        env.userDefaultsFile = dir.path() + "/defaults.ini";
        const QString host = QStringLiteral("127.0.0.1:%1").arg(provider.server().port());
        env.preferences.googleAuthorizationServer = host;
        env.preferences.googleTokenServer = host;
        env.preferences.googleUserInfoServer = host;
        auto c = std::make_unique<SignInController>(env);
        c->setConfiguration(std::make_shared<const SignInConfiguration>(ClientID, server));
        return c;
    }

    std::shared_ptr<Outcome> signIn(SignInController& c)
    {
        // Held by shared_ptr and captured by value, so the completion callback writes to storage
        // that stays valid however late it runs.
        auto outcome = std::make_shared<Outcome>();
        c.signInWithPresentingWindow(&window, [outcome](const std::optional<SignInResult>& r, const std::optional<DomainError>& e) {
            ++outcome->calls;
            outcome->result = r;
            outcome->error = e;
        });
        return outcome;
    }

    bool finished(const std::shared_ptr<Outcome>& outcome)
    {
        // Waits up to 30 seconds for the first completion callback; false means it never arrived.
        return TestEnvironment::waitUntil([&] { return outcome->calls > 0; }, 30000);
    }

    static Keychain::Status storedItem()
    {
        // The read runs on another thread, and get waits for its status.
        return std::async(std::launch::async, [] { return Keychain::readBlocking("auth", "OAuth").status; }).get();
    }

    // The panel is found by its object name among the window's children.
    QDialog* panel() { return window.findChild<QDialog*>("webAuthenticationPanel"); }

    OAuthProviderStandIn provider;
    QTemporaryDir dir;
    QString browserLog;
    QWidget window;
    InstanceChannel channel;
};

} // namespace

TEST_F(SignInRoad, SignsInWithTheProfileFromTheUserInformationEndpoint)
{
    // The first user-information request gets a 503 with Retry-After 0, so the controller has to
    // retry.
    provider.server().setReply("/oauth2/v3/userinfo", Reply{503, {{"Retry-After", "0"}}, {}});
    auto c = controller();
    auto outcome = signIn(*c);
    // Once the first user-information request has failed, the endpoint answers.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return provider.server().requestCount("/oauth2/v3/userinfo") >= 1; }, 30000))
        << TestFiles::readText(browserLog).toStdString();
    // Swapping the reply only after the first request has arrived guarantees exactly one failure
    // and then one success.
    provider.server().setReply("/oauth2/v3/userinfo",
                               Reply::json(R"({"name":"Ada Lovelace","given_name":"Ada","family_name":"Lovelace","picture":"https://images.test/ada.png"})"));
    ASSERT_TRUE(finished(outcome)) << TestFiles::readText(browserLog).toStdString();
    ASSERT_EQ(outcome->calls, 1);
    ASSERT_FALSE(outcome->error) << outcome->error->domain.toStdString() << " " << outcome->error->code << " "
                                 << outcome->error->localizedDescription.toStdString();
    ASSERT_TRUE(outcome->result && outcome->result->user);
    const auto& user = outcome->result->user;
    ASSERT_TRUE(user->profile());
    EXPECT_EQ(user->profile()->name(), QStringLiteral("Ada Lovelace"));
    // The new reply carries no email, so the address must come from the ID token.
    EXPECT_EQ(user->profile()->email(), QStringLiteral("ada@example.com")) << "from the ID token";
    ASSERT_TRUE(user->idToken());
    EXPECT_TRUE(user->accessToken()->tokenString()->startsWith("ya29.access-"));
    EXPECT_EQ(c->currentUser(), user);
    EXPECT_EQ(provider.server().requestCount("/oauth2/v3/userinfo"), 2) << "one 503, one answer";
    EXPECT_EQ(provider.pkceVerified(), 1);
    EXPECT_EQ(storedItem(), Keychain::Status::ok);

    // The provider saw the sign-in's own parameters.
    const QByteArray authorize = provider.requests().first().path;
    // These parts must appear in the authorization request; without a server client ID no audience
    // is asked for.
    for (const char* part : {"scope=email%20profile", "include_granted_scopes=true", "gpsdk=kovani-signin-1.0.0",
                             "gidenv=macos", "code_challenge_method=S256", "nonce=", "state="})
        EXPECT_TRUE(authorize.contains(part)) << part << " in " << authorize.constData();
    EXPECT_FALSE(authorize.contains("audience="));

    c->signOut();
    bool idle = false;
    // Sign-out removes the keyring item asynchronously, so the check waits until the keychain work
    // is idle.
    c->whenKeychainIdle([&] { idle = true; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return idle; }, 10000));
    EXPECT_EQ(storedItem(), Keychain::Status::notFound);
}

TEST_F(SignInRoad, ServerClientIdIsTheAudienceAskedFor)
{
    // The ID token's audience is the server client ID, with the app's client ID as azp, and it
    // carries the profile claims, so no user-information request is needed.
    provider.claims = [this](const OAuthProviderStandIn::Grant& grant) {
        QJsonObject claims = IdTokens::validClaims(provider.issuer(), ServerClientID, grant.nonce);
        claims.insert("azp", grant.clientID);
        claims.insert("name", "Ada Lovelace");
        claims.insert("given_name", "Ada");
        claims.insert("family_name", "Lovelace");
        claims.insert("picture", "https://images.test/ada.png");
        return claims;
    };
    auto c = controller(ServerClientID);
    auto outcome = signIn(*c);
    ASSERT_TRUE(finished(outcome)) << TestFiles::readText(browserLog).toStdString();
    ASSERT_FALSE(outcome->error) << outcome->error->localizedDescription.toStdString();
    EXPECT_EQ(provider.server().requestCount("/oauth2/v3/userinfo"), 0) << "the ID token carried the profile";
    EXPECT_TRUE(provider.requests().first().path.contains("audience=" + ServerClientID.toUtf8()));
    bool tokenAudience = false;
    // Only the last token request decides tokenAudience.
    for (const auto& request : provider.requests())
        if (request.path.startsWith("/token"))
            tokenAudience = request.body.contains("audience=" + ServerClientID.toUtf8());
    EXPECT_TRUE(tokenAudience);
}

TEST_F(SignInRoad, CancelAndRefusalAreCancels)
{
    {
        // The browser here does nothing, so the panel stays open until its button is clicked.
        qputenv("KOVANI_BROWSER", "/bin/true");
        auto c = controller();
        auto outcome = signIn(*c);
        ASSERT_TRUE(panel());
        QTest::mouseClick(panel()->findChild<QPushButton*>(), Qt::LeftButton);
        ASSERT_TRUE(finished(outcome));
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->domain, QStringLiteral("Kovani.SignIn"));
        // A click on the panel's button ends as the cancel code -5.
        EXPECT_EQ(outcome->error->code, -5);
        EXPECT_EQ(outcome->error->localizedDescription, QStringLiteral("The user canceled the sign-in flow."));
    }
    {
        // The scripted browser is back and the provider refuses with access_denied, which also
        // ends as -5 without any token request.
        qputenv("KOVANI_BROWSER", dir.filePath("browser.sh").toLocal8Bit());
        provider.setAuthorization(OAuthProviderStandIn::Authorization::error, "access_denied");
        auto c = controller();
        auto outcome = signIn(*c);
        ASSERT_TRUE(finished(outcome)) << TestFiles::readText(browserLog).toStdString();
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->code, -5);
        EXPECT_EQ(provider.tokenRequests(), 0);
    }
    // Neither cancel leaves an item in the keyring.
    EXPECT_EQ(storedItem(), Keychain::Status::notFound);
}

TEST_F(SignInRoad, IdTokenOfAnotherIssuerIsRefused)
{
    provider.claims = [](const OAuthProviderStandIn::Grant& grant) {
        // The issuer differs from the provider's: the code is still exchanged once, but the ID
        // token is then refused as "Issuer mismatch", code -15, with no user-information request,
        // no current user and nothing stored.
        QJsonObject claims = IdTokens::validClaims("https://accounts.evil.example", grant.clientID, grant.nonce);
        claims.insert("name", "Mallory");
        return claims;
    };
    auto c = controller();
    auto outcome = signIn(*c);
    ASSERT_TRUE(finished(outcome)) << TestFiles::readText(browserLog).toStdString();
    ASSERT_EQ(outcome->calls, 1);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, QStringLiteral("Kovani.OAuth.general"));
    EXPECT_EQ(outcome->error->code, -15);
    EXPECT_EQ(outcome->error->localizedDescription, QStringLiteral("Issuer mismatch"));
    EXPECT_FALSE(outcome->result);
    EXPECT_FALSE(c->currentUser());
    EXPECT_EQ(provider.tokenRequests(), 1);
    EXPECT_EQ(provider.server().requestCount("/oauth2/v3/userinfo"), 0);
    EXPECT_EQ(storedItem(), Keychain::Status::notFound);
}
