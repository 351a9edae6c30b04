// The small parts of the sign-in: the ID-token check of the application, redirect schemes,
// scopes, the callback queue, token equality and the provider's hosts.
#include "signin/GoogleTokenCheck.h"
#include "signin/SignInCallbackQueue.h"
#include "signin/SignInCallbackSchemes.h"
#include "signin/SignInPreferences.h"
#include "signin/SignInToken.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Base64url-encodes the raw bytes with no trailing '=' padding, the form each JWT segment takes,
// so the check has to decode that alphabet and not the standard one.
QString segment(const QByteArray& json)
{
    return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Joins a fixed header, the payload and a fixed third segment with dots; only the middle segment
// changes from case to case, so each case exercises the payload handling alone.
QString token(const QByteArray& payload)
{
    return segment(R"({"alg":"RS256"})") + "." + segment(payload) + ".c2ln";
}

} // namespace

TEST(GoogleTokenCheck, Table)
{
    // The extra 300 ms places now between whole seconds: exp 2000000000 already lies behind it and
    // is expired, while exp 2000000001 lies ahead and passes.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(2000000000, QTimeZone::utc()).addMSecs(300);
    // Compared exactly: the case that differs from this only in one capital letter is a mismatch.
    const QString aud = QStringLiteral("server.apps.example.com");
    using namespace GoogleTokenCheck;
    // A result of nullopt means the token passes; otherwise it is the failure value failure must
    // return for that token.
    struct Case {
        const char* what;
        QString token;
        std::optional<QString> result;
    } cases[] = {
        {"valid", token(R"({"aud":"server.apps.example.com","exp":2000000600})"), std::nullopt},
        {"one segment", segment(R"({"aud":"server.apps.example.com"})"), kUnreadable},
        {"empty", QString(), kUnreadable},
        // Two dots side by side split into two pieces: the last segment is read as the payload.
        {"empty middle segment", segment(R"({"alg":"none"})") + ".." + segment(R"({"aud":"server.apps.example.com"})"), std::nullopt},
        {"empty middle, unreadable last", segment(R"({"alg":"none"})") + "..c2ln", kUnreadable},
        {"length 1 mod 4", QStringLiteral("aGVh.eyJhdWQiOiJzIn0xA.c2ln"), kUnreadable},
        {"not base64", QStringLiteral("aGVh.e*J!.c2ln"), kUnreadable},
        {"non-ASCII", QStringLiteral("aGVh.eyJ\u00e9.c2ln"), kUnreadable},
        {"not JSON", QStringLiteral("aGVh.") + segment("hello") + ".c2ln", kUnreadable},
        {"JSON array", token(R"(["aud"])"), kUnreadable},
        {"no aud", token(R"({"exp":2000000600})"), kAudienceMismatch},
        {"aud array", token(R"({"aud":["server.apps.example.com"],"exp":2000000600})"), kAudienceMismatch},
        {"other aud", token(R"({"aud":"client.apps.example.com","exp":2000000600})"), kAudienceMismatch},
        {"aud differs in case", token(R"({"aud":"Server.apps.example.com"})"), kAudienceMismatch},
        {"exp now", token(R"({"aud":"server.apps.example.com","exp":2000000000})"), kExpired},
        {"exp past", token(R"({"aud":"server.apps.example.com","exp":1999999999})"), kExpired},
        {"exp next second", token(R"({"aud":"server.apps.example.com","exp":2000000001})"), std::nullopt},
        {"exp text", token(R"({"aud":"server.apps.example.com","exp":"1"})"), std::nullopt},
        {"no exp", token(R"({"aud":"server.apps.example.com"})"), std::nullopt},
    };
    // Each case runs against the same audience and clock. Read down the table: a missing payload
    // or bad base64 is unreadable; aud must be a string equal to the audience, and an array never
    // matches; exp is only checked when it is a number, so a text exp or no exp at all passes.
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.token, aud, now), c.result) << c.what;
}

TEST(SignInCallbackSchemes, ReversedLowerCasedSchemeAndRegistration)
{
    // The identifier's dot-separated parts are reversed and lower-cased: "123-Abc.Apps.Example"
    // becomes "example.apps.123-abc".
    const SignInCallbackSchemes schemes(QStringLiteral("123-Abc.Apps.Example"));
    EXPECT_EQ(schemes.clientIdentifierScheme(), QStringLiteral("example.apps.123-abc"));
    const QVariantMap registered{
        {"CFBundleURLTypes",
         QVariantList{QVariantMap{{"CFBundleURLSchemes", QVariantList{"other", "EXAMPLE.Apps.123-ABC"}}}}}};
    // Registered schemes come back lower-cased and in the order the plist lists them.
    EXPECT_EQ(SignInCallbackSchemes::relevantURLSchemes(registered), (QStringList{"other", "example.apps.123-abc"}));
    // Because both sides are lower-cased, a registration in other capitals still counts as
    // present.
    EXPECT_TRUE(schemes.unsupportedSchemes(registered).isEmpty());
    // With no registration at all, the client's own scheme is reported as unsupported.
    EXPECT_EQ(schemes.unsupportedSchemes({}), QStringList{"example.apps.123-abc"});
    // Here the schemes are a plain string instead of a list, which counts as nothing registered.
    const QVariantMap malformed{{"CFBundleURLTypes", QVariantList{QVariantMap{{"CFBundleURLSchemes", "example.apps.123-abc"}}}}};
    EXPECT_EQ(schemes.unsupportedSchemes(malformed), QStringList{"example.apps.123-abc"});
}

TEST(SignInScopes, BasicProfileIsAppendedUnlessPresent)
{
    using SignInScopes::scopesWithBasicProfile;
    // The missing basic scopes are appended after whatever was asked for: email then profile for
    // an empty list, and only email after an existing "profile".
    EXPECT_EQ(scopesWithBasicProfile({}), (QStringList{"email", "profile"}));
    EXPECT_EQ(scopesWithBasicProfile({"profile"}), (QStringList{"profile", "email"}));
    // The full userinfo scope URLs count as the basic scopes, so nothing is appended to them.
    EXPECT_EQ(scopesWithBasicProfile({"https://www.googleapis.com/auth/userinfo.email", "https://www.googleapis.com/auth/userinfo.profile"}),
              (QStringList{"https://www.googleapis.com/auth/userinfo.email", "https://www.googleapis.com/auth/userinfo.profile"}));
    EXPECT_EQ(scopesWithBasicProfile({"openid", "email"}), (QStringList{"openid", "email", "profile"}));
}

TEST(SignInCallbackQueue, WaitHoldsLaterCallbacksUntilNext)
{
    QStringList order;
    std::weak_ptr<SignInCallbackQueue> weak;
    {
        auto queue = std::make_shared<SignInCallbackQueue>();
        weak = queue;
        // The queue is not waiting yet, so this callback runs at once.
        queue->addCallback([&]() { order << "a"; });
        // From here on, added callbacks are held until next is called.
        queue->wait();
        queue->addCallback([&]() { order << "b"; });
        // The callback captures a raw pointer, so holding it does not keep the queue alive; it
        // waits again and calls next itself, which lets "d" run within the same outer next call.
        queue->addCallback([&, q = queue.get()]() {
            order << "c";
            q->wait();
            q->next(); // work that ends at once
        });
        queue->addCallback([&]() { order << "d"; });
        queue->addCallback({}); // ignored
        // Only "a" has run while the queue waits.
        EXPECT_EQ(order, QStringList{"a"});
    }
    // The waiting queue keeps itself alive.
    auto queue = weak.lock();
    ASSERT_TRUE(queue);
    // One next releases "b" and "c", and "c"'s own wait and next release "d".
    queue->next();
    queue->next(); // nothing pending: nothing happens
    EXPECT_EQ(order, (QStringList{"a", "b", "c", "d"}));
    // The empty callback was never queued, so nothing is left pending.
    EXPECT_EQ(queue->pending(), 0u);
    // Once drained, the queue no longer keeps itself alive: dropping this last reference destroys
    // it.
    queue.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(SignInToken, Equality)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc());
    const SignInToken a(QStringLiteral("x"), t);
    // An expiry 400 ms later still counts as the same token.
    const SignInToken aAlmost(QStringLiteral("x"), t.addMSecs(400));
    const SignInToken noDate(QStringLiteral("x"), std::nullopt);
    const SignInToken otherText(QStringLiteral("y"), t);
    const SignInToken noText(std::nullopt, std::nullopt);
    EXPECT_TRUE(a.isEqualToToken(&aAlmost));
    // A date on only one side makes the tokens unequal, in either direction.
    EXPECT_FALSE(a.isEqualToToken(&noDate));
    EXPECT_FALSE(noDate.isEqualToToken(&a));
    EXPECT_FALSE(a.isEqualToToken(&otherText));
    EXPECT_FALSE(a.isEqualToToken(nullptr));
    // Two tokens with no text and no date are equal.
    EXPECT_TRUE(noText.isEqualToToken(&noText));
    EXPECT_FALSE(a.isEqualToToken(&noText));
}

TEST(SignInPreferences, HostsAndTheirOverrides)
{
    SignInPreferences defaults;
    EXPECT_EQ(defaults.authorizationEndpoint(), QUrl("https://accounts.google.com/o/oauth2/v2/auth"));
    EXPECT_EQ(defaults.tokenEndpoint(), QUrl("https://oauth2.googleapis.com/token"));
    EXPECT_EQ(defaults.userInfoEndpoint(), QUrl("https://www.googleapis.com/oauth2/v3/userinfo"));
    // Google's documented issuer, exactly as its ID tokens name it.
    EXPECT_EQ(defaults.issuer().toString(QUrl::FullyEncoded), QStringLiteral("https://accounts.google.com"));
    // The overrides are read when fromEnvironment runs, so unsetting them straight afterwards does
    // not change the result.
    qputenv("KOVANI_GOOGLE_TOKEN_SERVER", "127.0.0.1:4443");
    // This value carries a path and a query, so it is not a host and the default stays.
    qputenv("KOVANI_GOOGLE_USERINFO_SERVER", "evil.test/path?x");
    const SignInPreferences overridden = SignInPreferences::fromEnvironment();
    qunsetenv("KOVANI_GOOGLE_TOKEN_SERVER");
    qunsetenv("KOVANI_GOOGLE_USERINFO_SERVER");
    EXPECT_EQ(overridden.tokenEndpoint(), QUrl("https://127.0.0.1:4443/token"));
    EXPECT_EQ(overridden.googleUserInfoServer, QStringLiteral("www.googleapis.com")) << "not a host: ignored";
    EXPECT_EQ(overridden.googleAuthorizationServer, QStringLiteral("accounts.google.com"));
    // The issuer follows only the authorization server, never the token server.
    EXPECT_EQ(overridden.issuer(), defaults.issuer()) << "another token server does not change the issuer";

    // A stand-in authorization server is its own issuer.
    qputenv("KOVANI_GOOGLE_AUTHORIZATION_SERVER", "127.0.0.1:4443");
    const SignInPreferences standIn = SignInPreferences::fromEnvironment();
    qunsetenv("KOVANI_GOOGLE_AUTHORIZATION_SERVER");
    // The issuer is the authorization host, with the https scheme and no path.
    EXPECT_EQ(standIn.issuer().toString(QUrl::FullyEncoded), QStringLiteral("https://127.0.0.1:4443"));
}
