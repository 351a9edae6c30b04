/*
 * Drives an interactive OAuth sign-in. The constructor reads the client configuration from
 * Info.plist and the endpoints from preferences. signInWithOptions validates the options and
 * presents an authorization request. Its response becomes a SignInAuthFlow: the code is exchanged
 * for tokens, then callbacks are queued in this order: profile data from the ID token or the
 * user-info endpoint, saving the session on a single-thread keychain queue, and finally the
 * caller's completion on the main thread. The current options and user live on the controller;
 * callbacks that may outlive it check the m_alive weak pointer first.
 */
#include "signin/SignInController.h"

#include "account/GoogleSignOut.h"
#include "oauth/OAuthAuthorizationService.h"
#include "oauth/OAuthIDToken.h"
#include "oauth/OAuthURLQueryComponent.h"
#include "platform/Dispatch.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "signin/PropertyList.h"
#include "signin/SessionFetcher.h"
#include "signin/SignInCallbackSchemes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

namespace {

// Absent until the first construction sets it; its absence is what marks a fresh install.
const QString kAppHasRunBeforeKey = QStringLiteral("SignIn_AppHasRunBefore");
// Set to true by every construction.
const QString kDataProtectedMigrationKey = QStringLiteral("SignIn_DataProtectedMigrationCheckPerformed");
const QString kCallbackPath = QStringLiteral("/oauth2callback");
const QString kUserCanceledText = QStringLiteral("The user canceled the sign-in flow.");
// Seconds of validity below which a stored access token is fetched again.
constexpr qint64 kMinimumTokenLifetime = 600;

// One keychain job after the other, off the main thread; never destroyed.
QThreadPool* keychainQueue()
{
    // One thread only, so keychain saves and removals run one at a time in the order queued. An
    // expiry of -1 keeps that thread from ever being retired.
    static QThreadPool* pool = []() {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return pool;
}

QVariantMap infoDictionary(const QString& path)
{
    const std::optional<QVariant> plist = PropertyList::readFile(path);
    // A missing file, an unreadable file or a non-dictionary root all give an empty map, so every
    // lookup then yields nothing.
    return plist && plist->typeId() == QMetaType::QVariantMap ? plist->toMap() : QVariantMap();
}

std::optional<QString> textValue(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    // Only string values count; a number or a boolean stored under the key gives nothing.
    return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<QString> jsonText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<QUrl> jsonURL(const QJsonObject& object, const char* key)
{
    const std::optional<QString> text = jsonText(object, key);
    if (!text)
        return std::nullopt;
    const QUrl url(*text);
    // Text that does not parse as a valid URL is treated like a missing key.
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

bool nonEmpty(const std::optional<QString>& text)
{
    // An empty string is treated like an absent one, so optional parameters are never sent empty.
    return text && !text->isEmpty();
}

} // namespace

// ---- Creation ------------------------------------------------------------------------------

SignInController::Environment SignInController::Environment::standard()
{
    Environment environment;
    // Info.plist is looked for one folder above the resources folder.
    environment.infoPlistPath = Platform::defaultResourcesDir() + QStringLiteral("/../Info.plist");
    environment.userDefaultsFile = Platform().userDefaultsFile;
    environment.preferences = SignInPreferences::fromEnvironment();
    // Shared with the controller, which keeps its own pointer to the same store.
    environment.keychainStore = std::make_shared<KeychainStore>(
        QStringLiteral("auth"), KeychainAttributes{KeychainAttribute::useFileBasedKeychain()});
    environment.presentAuthorizationRequest = [](OAuthAuthorizationRequestPtr request, QWidget* window,
                                                 AuthorizationCallback callback) -> std::shared_ptr<void> {
        // The returned object is stored in m_currentAuthorizationFlow, where the next sign-in
        // replaces it.
        return OAuthAuthorizationService::presentAuthorizationRequest(
            request, window, [callback](const OAuthAuthorizationResponsePtr& response, const std::optional<DomainError>& error) {
                callback(response, error);
            });
    };
    environment.performTokenRequest = [](OAuthTokenRequestPtr request, OAuthAuthorizationResponsePtr original,
                                         TokenCallback callback) {
        OAuthAuthorizationService::performTokenRequest(
            request, original, [callback](const OAuthTokenResponsePtr& response, const std::optional<DomainError>& error) {
                callback(response, error);
            });
    };
    return environment;
}

SignInController& SignInController::sharedInstance()
{
    // Created on first use and never deleted, so the reference stays valid through program exit
    // and in late callbacks.
    static SignInController* shared = new SignInController(Environment::standard());
    return *shared;
}

SignInController::SignInController(Environment environment)
    : m_environment(std::move(environment)),
      m_userDefaults(std::make_unique<UserDefaults>(m_environment.userDefaultsFile)),
      m_keychainStore(m_environment.keychainStore)
{
    const QVariantMap info = infoDictionary(m_environment.infoPlistPath);
    // Without a string SignInClientID there is no configuration, and assertValidParameters throws
    // on any sign-in attempt.
    if (const std::optional<QString> clientID = textValue(info, QStringLiteral("SignInClientID")))
        m_configuration = std::make_shared<const SignInConfiguration>(
            *clientID, textValue(info, QStringLiteral("SignInServerClientID")),
            textValue(info, QStringLiteral("SignInHostedDomain")), textValue(info, QStringLiteral("SignInOpenIDRealm")));

    // An item left by an earlier installation is never kept.
    if (isFreshInstall())
        removeAllKeychainEntries();

    // The issuer is part of the configuration, so the token exchange checks the ID token's.
    m_oauthConfiguration = std::make_shared<const OAuthServiceConfiguration>(
        m_environment.preferences.authorizationEndpoint(), m_environment.preferences.tokenEndpoint(),
        m_environment.preferences.issuer(), std::nullopt, std::nullopt, std::nullopt);

    // Nothing in the keychain needs moving here; the check is recorded as done.
    m_userDefaults->set(kDataProtectedMigrationKey, true);
}

SignInController::~SignInController() = default;

bool SignInController::isFreshInstall()
{
    // The first call for a given defaults file returns true and records the run; every call after
    // that returns false.
    if (m_userDefaults->boolean(kAppHasRunBeforeKey))
        return false;
    m_userDefaults->set(kAppHasRunBeforeKey, true);
    return true;
}

void SignInController::runOnKeychainQueue(std::function<void()> work)
{
    keychainQueue()->start(std::move(work));
}

void SignInController::removeAllKeychainEntries()
{
    // The store is copied into the job so the job does not touch the controller; errors from the
    // removal are ignored.
    std::shared_ptr<KeychainStore> store = m_keychainStore;
    if (!store)
        return;
    runOnKeychainQueue([store]() {
        DomainError ignored;
        store->removeAuthSession(&ignored);
    });
}

void SignInController::whenKeychainIdle(std::function<void()> done)
{
    std::weak_ptr<const bool> alive = m_alive;
    // Because the queue has one thread, `done` runs only after every keychain job queued earlier.
    // It is then sent to the main thread and dropped if the controller is gone.
    runOnKeychainQueue([alive, done = std::move(done)]() {
        Dispatch::main([alive, done]() {
            if (alive.lock())
                done();
        });
    });
}

// ---- Sign-in -------------------------------------------------------------------------------

void SignInController::signInWithPresentingWindow(QWidget* window, Completion completion)
{
    auto options = std::make_shared<Options>();
    options->interactive = true;
    options->configuration = m_configuration;
    options->presentingWindow = window;
    options->completion = std::move(completion);
    // Asks for the basic profile scopes with no extra ones.
    options->scopes = SignInScopes::scopesWithBasicProfile({});
    signInWithOptions(options);
}

void SignInController::signInWithOptions(const std::shared_ptr<Options>& options)
{
    // Replaces any earlier sign-in's options; additionalParameters, maybeFetchToken and the
    // completion callback all read them from here. Validation throws SignInException.
    m_currentOptions = options;
    assertValidParameters(*options);
    // No claims are ever requested, so there is no claims text to validate.
    authenticateInteractively(options);
}

void SignInController::assertValidParameters(const Options& options) const
{
    // Checked in this order: controller configuration, client ID, presenting window, then URL
    // schemes.
    if (!m_configuration)
        throw SignInException(QStringLiteral("No active configuration. Make sure SignInClientID is set in Info.plist."));
    if (!options.configuration || options.configuration->clientID().isEmpty())
        throw SignInException(QStringLiteral("You must specify |clientID| in |SignInConfiguration|"));
    if (!options.presentingWindow)
        throw SignInException(QStringLiteral("|presentingViewController| must be set."));
    const SignInCallbackSchemes schemes(options.configuration->clientID());
    // Every callback scheme the client ID needs but Info.plist does not declare is named in the
    // exception.
    const QStringList missing = schemes.unsupportedSchemes(infoDictionary(m_environment.infoPlistPath));
    if (!missing.isEmpty())
        throw SignInException(QStringLiteral("Your app is missing support for the following URL schemes: %1")
                                  .arg(missing.join(QStringLiteral(", "))));
}

QUrl SignInController::redirectURL(const SignInConfiguration& configuration) const
{
    const SignInCallbackSchemes schemes(configuration.clientID());
    // E.g. "<scheme>:/oauth2callback", with the scheme derived from the client ID.
    return QUrl(schemes.clientIdentifierScheme() + QLatin1Char(':') + kCallbackPath);
}

OAuthAuthorizationRequest::StringMap SignInController::additionalParameters(const SignInConfiguration& configuration) const
{
    OAuthAuthorizationRequest::StringMap parameters;
    // Optional values are added only when present and non-empty; "gpsdk" and "gidenv" are inserted
    // last.
    parameters.insert(QStringLiteral("include_granted_scopes"), QStringLiteral("true"));
    if (nonEmpty(configuration.serverClientID()))
        parameters.insert(QStringLiteral("audience"), *configuration.serverClientID());
    if (m_currentOptions && m_currentOptions->loginHint)
        parameters.insert(QStringLiteral("login_hint"), *m_currentOptions->loginHint);
    if (nonEmpty(configuration.hostedDomain()))
        parameters.insert(QStringLiteral("hd"), *configuration.hostedDomain());
    if (m_currentOptions && m_currentOptions->claimsAsJSON)
        parameters.insert(QStringLiteral("claims"), *m_currentOptions->claimsAsJSON);
    if (m_currentOptions && m_currentOptions->extraParams)
        for (auto it = m_currentOptions->extraParams->cbegin(); it != m_currentOptions->extraParams->cend(); ++it)
            parameters.insert(it.key(), it.value());
    parameters.insert(QStringLiteral("gpsdk"), SignInVersion());
    parameters.insert(QStringLiteral("gidenv"), SignInEnvironment());
    return parameters;
}

OAuthTokenRequest::StringMap SignInController::tokenParameters(const SignInConfiguration& configuration) const
{
    // Sent with the code exchange: the server client ID as audience, the OpenID realm, and the
    // same SDK and environment values.
    OAuthTokenRequest::StringMap parameters;
    if (nonEmpty(configuration.serverClientID()))
        parameters.insert(QStringLiteral("audience"), *configuration.serverClientID());
    if (nonEmpty(configuration.openIDRealm()))
        parameters.insert(QStringLiteral("openid.realm"), *configuration.openIDRealm());
    parameters.insert(QStringLiteral("gpsdk"), SignInVersion());
    parameters.insert(QStringLiteral("gidenv"), SignInEnvironment());
    return parameters;
}

void SignInController::authenticateInteractively(const std::shared_ptr<Options>& options)
{
    const SignInConfiguration& configuration = *options->configuration;
    DomainError requestError;
    OAuthAuthorizationRequestPtr request;
    // A caller-supplied nonce uses createWithNonce; otherwise create builds the request.
    if (options->nonce)
        request = OAuthAuthorizationRequest::createWithNonce(m_oauthConfiguration, configuration.clientID(),
                                                             options->scopes, redirectURL(configuration),
                                                             QStringLiteral("code"), options->nonce,
                                                             additionalParameters(configuration), &requestError);
    else
        request = OAuthAuthorizationRequest::create(m_oauthConfiguration, configuration.clientID(), options->scopes,
                                                    redirectURL(configuration), QStringLiteral("code"),
                                                    additionalParameters(configuration), &requestError);
    if (!request) {
        // No secure random values: nothing is sent.
        processAuthorizationResponse(nullptr, requestError);
        return;
    }
    // The presenter's callback captures this weak pointer and drops the response once the
    // controller is gone.
    std::weak_ptr<const bool> alive = m_alive;
    if (!m_environment.presentAuthorizationRequest) {
        // Sent through processAuthorizationResponse so the caller's completion still receives an
        // error.
        processAuthorizationResponse(nullptr, DomainError(QStringLiteral("Kovani.OAuth.general"), -10,
                                                          QStringLiteral("Unable to open the browser.")));
        return;
    }
    m_currentAuthorizationFlow = m_environment.presentAuthorizationRequest(
        request, options->presentingWindow.data(),
        [this, alive](OAuthAuthorizationResponsePtr response, std::optional<DomainError> error) {
            if (alive.lock())
                processAuthorizationResponse(response, error);
        });
}

DomainError SignInController::errorWithString(const std::optional<QString>& text, qint64 code)
{
    return DomainError(kSignInErrorDomain, code, text.value_or(QStringLiteral("Unknown error")));
}

void SignInController::processAuthorizationResponse(const OAuthAuthorizationResponsePtr& response,
                                                    const std::optional<DomainError>& error)
{
    auto flow = std::make_shared<SignInAuthFlow>();
    // Only a response with a non-empty authorization code starts the token exchange.
    if (response && nonEmpty(response->authorizationCode())) {
        flow->authState = std::make_shared<OAuthState>(response);
        maybeFetchToken(flow);
    } else if (response) {
        const std::optional<QString> errorText = jsonText(response->additionalParameters(), "error");
        // An "access_denied" error from the provider is reported as a cancellation; any other
        // error text, or none, as unknown.
        flow->error = errorWithString(errorText, errorText == QStringLiteral("access_denied") ? kSignInErrorCodeCanceled
                                                                                              : kSignInErrorCodeUnknown);
    } else if (error) {
        // Compared without the domain: the flow's own cancel codes and the provider's refusals.
        if (error->code == -3 || error->code == -4)
            flow->error = errorWithString(kUserCanceledText, kSignInErrorCodeCanceled);
        else
            flow->error = errorWithString(error->localizedDescription, kSignInErrorCodeUnknown);
    } else {
        // Neither a response nor an error: reported as "Unknown error".
        flow->error = errorWithString(std::nullopt, kSignInErrorCodeUnknown);
    }
    // Added even when the flow already failed. The decode and save steps return early on an error,
    // so only the completion acts.
    addDecodeIdTokenCallback(flow);
    addSaveAuthCallback(flow);
    addCompletionCallback(flow);
}

void SignInController::maybeFetchToken(const std::shared_ptr<SignInAuthFlow>& flow)
{
    if (flow->error || !flow->authState)
        return;
    const OAuthTokenResponsePtr& last = flow->authState->lastTokenResponse();
    // A stored access token with more than 600 seconds left (e.g. 900) is kept as is; at 600 or
    // fewer, or with no expiry date, the code is exchanged.
    if (last && last->accessToken() && last->accessTokenExpirationDate()
        && QDateTime::currentDateTimeUtc().secsTo(*last->accessTokenExpirationDate()) > kMinimumTokenLifetime)
        return;
    const OAuthAuthorizationResponsePtr authorization = flow->authState->lastAuthorizationResponse();
    const std::shared_ptr<const SignInConfiguration> configuration =
        m_currentOptions && m_currentOptions->configuration ? m_currentOptions->configuration : m_configuration;
    const OAuthTokenRequestPtr request =
        authorization->tokenExchangeRequestWithAdditionalParameters(tokenParameters(*configuration));
    if (!m_environment.performTokenRequest) {
        // Set without wait(), so the queued callbacks still run and the completion reports this
        // error.
        flow->error = DomainError(QStringLiteral("Kovani.OAuth.general"), -5, QStringLiteral("No token endpoint client."));
        return;
    }
    // Paired with the next() in the token callback, which resumes the flow once the exchange has
    // answered.
    flow->wait();
    m_environment.performTokenRequest(request, authorization,
                                      [flow](OAuthTokenResponsePtr response, std::optional<DomainError> error) {
                                          flow->authState->updateWithTokenResponse(response, error);
                                          // Replaced by the exchange's outcome, so a successful
                                          // exchange leaves no error.
                                          flow->error = error;
                                          flow->next();
                                      });
}

std::shared_ptr<const ProfileData> SignInController::profileDataWithIDToken(const QString& idToken)
{
    const OAuthIDTokenPtr token = OAuthIDToken::initWithIDTokenString(idToken);
    if (!token)
        return nullptr;
    const QJsonObject& claims = token->claims();
    // All four claims must be present or there is no profile, and the caller then falls back to
    // the user-info endpoint; email is optional.
    for (const char* key : {"picture", "name", "given_name", "family_name"})
        if (!claims.contains(QLatin1String(key)))
            return nullptr;
    return std::make_shared<const ProfileData>(jsonText(claims, "email"), jsonText(claims, "name"),
                                               jsonText(claims, "given_name"), jsonText(claims, "family_name"),
                                               jsonURL(claims, "picture"));
}

void SignInController::addDecodeIdTokenCallback(const std::shared_ptr<SignInAuthFlow>& flow)
{
    std::weak_ptr<SignInAuthFlow> weakFlow = flow;
    // Copied now so the callback needs nothing from the controller.
    const QUrl userInfoEndpoint = m_environment.preferences.userInfoEndpoint();
    flow->addCallback([weakFlow, userInfoEndpoint]() {
        std::shared_ptr<SignInAuthFlow> flow = weakFlow.lock();
        if (!flow || !flow->authState || flow->error)
            return;
        const OAuthTokenResponsePtr& response = flow->authState->lastTokenResponse();
        const std::optional<QString> idTokenText = response ? response->idToken() : std::nullopt;
        OAuthIDTokenPtr idToken = idTokenText ? OAuthIDToken::initWithIDTokenString(*idTokenText) : nullptr;
        if (idToken)
            flow->profileData = profileDataWithIDToken(*idTokenText);
        // A complete profile from the ID token ends this step without a network request.
        if (flow->profileData)
            return;

        flow->wait();
        OAuthURLQueryComponent query;
        // The access token goes in the query; without one an empty value is sent.
        query.addParameter(QStringLiteral("access_token"), flow->authState->accessToken().value_or(QString()));
        auto fetcher = SessionFetcher::fetcherWithRequest(QNetworkRequest(query.URLByReplacingQueryInURL(userInfoEndpoint)));
        fetcher->setRetryEnabled(true);
        fetcher->setMaxRetryInterval(15.0);
        fetcher->setComment(QStringLiteral("SignInController: fetch basic profile info"));
        // The email can only come from the ID token's claims, since the user-info fields read
        // below do not include it.
        const std::optional<QString> email = idToken ? jsonText(idToken->claims(), "email") : std::nullopt;
        fetcher->beginFetchWithCompletionHandler(
            [flow, email](const std::optional<QByteArray>& data, const std::optional<DomainError>& error) {
                if (error) {
                    // A fetch error fails the flow. A reply that is not a JSON object leaves
                    // profileData empty but sets no error.
                    flow->error = error;
                } else if (data) {
                    const QJsonDocument document = QJsonDocument::fromJson(*data);
                    if (document.isObject()) {
                        const QJsonObject object = document.object();
                        flow->profileData = std::make_shared<const ProfileData>(
                            email, jsonText(object, "name"), jsonText(object, "given_name"),
                            jsonText(object, "family_name"), jsonURL(object, "picture"));
                    }
                }
                // next() runs on every path so the flow never stalls after wait().
                flow->next();
            });
    });
}

void SignInController::addSaveAuthCallback(const std::shared_ptr<SignInAuthFlow>& flow)
{
    std::weak_ptr<SignInAuthFlow> weakFlow = flow;
    std::weak_ptr<const bool> alive = m_alive;
    flow->addCallback([this, weakFlow, alive]() {
        std::shared_ptr<SignInAuthFlow> flow = weakFlow.lock();
        if (!flow || !flow->authState || flow->error)
            return;
        // The keychain blocks: the save runs on the keychain queue, the flow waits for it.
        flow->wait();
        auto session = std::make_shared<AuthSession>(flow->authState);
        // The store pointer is copied here because the job runs on the keychain thread.
        std::shared_ptr<KeychainStore> store = m_keychainStore;
        runOnKeychainQueue([this, alive, flow, session, store]() {
            DomainError error;
            // A missing store counts as a failed save.
            const bool saved = store && store->saveAuthSession(*session, &error);
            Dispatch::main([this, alive, flow, saved]() {
                // A failed save becomes a keychain error. The user is set only while the
                // controller is alive, since `this` is captured raw.
                if (!saved)
                    flow->error = errorWithString(QStringLiteral("keychain error"), kSignInErrorCodeKeychain);
                else if (alive.lock())
                    m_currentUser = GoogleUser::create(flow->authState, flow->profileData);
                // Always resumes the flow, whether the save succeeded or not.
                flow->next();
            });
        });
    });
}

void SignInController::addCompletionCallback(const std::shared_ptr<SignInAuthFlow>& flow)
{
    std::weak_ptr<SignInAuthFlow> weakFlow = flow;
    std::weak_ptr<const bool> alive = m_alive;
    flow->addCallback([this, weakFlow, alive]() {
        std::shared_ptr<SignInAuthFlow> flow = weakFlow.lock();
        // Without a pending completion there is nothing to report. The completion is moved out and
        // the options cleared, so it runs at most once.
        if (!flow || !alive.lock() || !m_currentOptions || !m_currentOptions->completion)
            return;
        Completion completion = std::move(m_currentOptions->completion);
        m_currentOptions.reset();
        if (flow->error) {
            const DomainError error = *flow->error;
            // On error the caller gets no result.
            Dispatch::main([completion, error]() { completion(std::nullopt, error); });
            return;
        }
        SignInResult result;
        // The user set by the save step; the decode step's profile is already part of it.
        result.user = m_currentUser;
        if (flow->authState && flow->authState->lastTokenResponse()) {
            const QJsonValue code = flow->authState->lastTokenResponse()->additionalParameters().value(QStringLiteral("server_code"));
            // A "server_code" that is a string in the token response's extra parameters is passed
            // on as the server auth code.
            if (code.isString())
                result.serverAuthCode = code.toString();
        }
        Dispatch::main([completion, result]() { completion(result, std::nullopt); });
    });
}

// ---- Sign-out ------------------------------------------------------------------------------

void SignInController::signOut()
{
    if (m_currentUser)
        m_currentUser.reset();
    // Runs even with no current user, so any stored session is cleared from the keychain.
    removeAllKeychainEntries();
}

// Signing out of the account signs out of Google too.
namespace {
// Registered while this file's statics are initialized; the lambda reaches sharedInstance only
// when account sign-out runs, so the controller is not created here.
const bool kSignOutInstalled = GoogleSignOut::install([] { SignInController::sharedInstance().signOut(); });
} // namespace
