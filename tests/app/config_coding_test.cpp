// config.json coding: strict decoding with its defaults, and the encoded form.
#include "app/AppConfig.h"
#include "support/TestFiles.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

using nlohmann::json;


namespace {

// A complete, valid file with one project and a signed-in user.
json validFile()
{
    // Each call parses a fresh literal, so every case edits its own copy. The "user present" case
    // expects exactly these six profile values back.
    return json::parse(R"({
      "selectedPhp": "/usr/bin/php",
      "phpMyAdminRoot": "/data/Kovani/Tools/phpMyAdmin",
      "phpMyAdminPort": 8081,
      "mysqlHost": "127.0.0.1",
      "mysqlPort": 3306,
      "mysqlUser": "root",
      "mysqlPassword": "kelp",
      "mysqlStartCommand": "brew services start mysql",
      "mysqlStopCommand": "brew services stop mysql",
      "projects": [
        {"id": "blog", "name": "Blog", "root": "/srv/blog", "port": 8200,
         "databaseName": "blog", "databaseUser": "bloguser", "databasePassword": "pw"}
      ],
      "user": {"name": "Ada Lovelace", "email": "ada@example.com", "avatarInitials": "AL",
               "passwordHash": "", "provider": "google", "apiToken": "tok"}
    })");
}

// Dumps the edited document back to bytes so each table case goes through ConfigCoding::decode on
// bytes, the same entry the malformed-text tests call directly.
std::optional<AppConfig> decodeJson(const json& j)
{
    return ConfigCoding::decode(QByteArray::fromStdString(j.dump()));
}

// One parameterised case: a readable name, a mutation applied to the valid document, and the
// expected outcome.
struct DecodeCase {
    std::string name;
    // Mutates the document in place. The lambdas capture their key and value by copy because they
    // run long after decodeCases has returned.
    std::function<void(json&)> edit;
    // Empty when decoding must fail; otherwise checks the decoded value.
    std::function<void(const AppConfig&)> check;
};

// gtest calls this overload when reporting a failing parameter. Printing only the name keeps the
// std::function members out of the message.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

// Each case starts from the complete valid file, so a failure can be pinned to the single edit
// that case makes.
TEST_P(Decoding, FollowsTheRules)
{
    json j = validFile();
    GetParam().edit(j);
    const std::optional<AppConfig> decoded = decodeJson(j);
    // An empty std::function converts to false, which marks a case whose decoding must fail.
    if (!GetParam().check) {
        // The dumped document goes into the failure message, so the exact input that decoded
        // unexpectedly is visible.
        EXPECT_FALSE(decoded.has_value()) << j.dump();
        return;
    }
    // This is ASSERT rather than EXPECT because the check dereferences the optional, and doing
    // that on an empty one would be undefined.
    ASSERT_TRUE(decoded.has_value()) << j.dump();
    GetParam().check(*decoded);
}

// A default-constructed, empty std::function. Passing it as the check marks a must-fail case.
auto fails = std::function<void(const AppConfig&)>();
// Returns a reference to the first project, so edits land inside the document rather than on a
// copy.
json& project(json& j) { return j["projects"][0]; }

std::vector<DecodeCase> decodeCases()
{
    std::vector<DecodeCase> cases;
    // Every top-level key except `user` is required and typed.
    const std::vector<std::pair<const char*, json>> required = {
        {"selectedPhp", 1}, {"phpMyAdminRoot", false}, {"phpMyAdminPort", "8081"}, {"mysqlHost", json::array()},
        {"mysqlPort", "3306"}, {"mysqlUser", 0}, {"mysqlPassword", json::object()},
        {"mysqlStartCommand", true}, {"mysqlStopCommand", 2}, {"projects", json::object()}};
    // Turns each concatenation into a std::string for the name field.
    auto name = [](std::string n) { return n; };
    // Each required key yields three failing cases: absent, null and wrong JSON type. For example,
    // mysqlPort set to the string "3306" must fail, so numeric text is not accepted where an
    // integer is expected.
    for (const auto& [key, wrong] : required) {
        const std::string k = key;
        // k is captured by value because the loop's binding is gone by the time the case runs.
        cases.push_back({name("missing " + k), [k](json& j) { j.erase(k); }, fails});
        cases.push_back({name("null " + k), [k](json& j) { j[k] = nullptr; }, fails});
        // The binding is copied into a plain local because lambdas may capture structured bindings
        // only from C++20.
        const json w = wrong;
        cases.push_back({name("wrong type " + k), [k, w](json& j) { j[k] = w; }, fails});
    }
    // Required project keys.
    const std::vector<std::pair<const char*, json>> projectRequired = {
        {"id", 5}, {"name", json::array()}, {"root", true}, {"port", "8200"}};
    // The same three-way rejection applies to the four required project keys. Here "port" as the
    // text "8200" fails as well.
    for (const auto& [key, wrong] : projectRequired) {
        const std::string k = key;
        cases.push_back({name("project missing " + k), [k](json& j) { project(j).erase(k); }, fails});
        cases.push_back({name("project null " + k), [k](json& j) { project(j)[k] = nullptr; }, fails});
        const json w = wrong;
        cases.push_back({name("project wrong type " + k), [k, w](json& j) { project(j)[k] = w; }, fails});
    }
    // Optional project keys: missing or null take their defaults, a wrong type fails.
    const std::vector<std::pair<const char*, const char*>> projectOptional = {
        {"databaseName", ""}, {"databaseUser", "root"}, {"databasePassword", "kelp"}};
    // For these keys an absent or null value takes the fallback in the table, for example
    // databaseUser becomes "root", while a value of the wrong type still fails.
    for (const auto& [key, fallback] : projectOptional) {
        const std::string k = key;
        const QString expected = QString::fromUtf8(fallback);
        // Picks the Project field named by k. Any name other than the first two reads
        // databasePassword, which is correct because the table holds exactly these three keys.
        auto field = [k](const Project& p) {
            return k == "databaseName" ? p.databaseName : k == "databaseUser" ? p.databaseUser : p.databasePassword;
        };
        // at(0) throws if the decoded list came back empty, so a dropped project fails the test
        // instead of reading out of range.
        auto check = [field, expected](const AppConfig& c) { EXPECT_EQ(field(c.projects.at(0)), expected); };
        cases.push_back({name("project missing " + k), [k](json& j) { project(j).erase(k); }, check});
        cases.push_back({name("project null " + k), [k](json& j) { project(j)[k] = nullptr; }, check});
        // The default covers only absent or null. A number in a text field rejects the file.
        cases.push_back({name("project wrong type " + k), [k](json& j) { project(j)[k] = 1; }, fails});
    }
    // Removing all three keys at once shows that each default is applied independently of the
    // others.
    cases.push_back({"project without all three optional keys",
                     [](json& j) {
                         for (const char* k : {"databaseName", "databaseUser", "databasePassword"})
                             project(j).erase(k);
                     },
                     [](const AppConfig& c) {
                         EXPECT_EQ(c.projects.at(0).databaseName, "");
                         EXPECT_EQ(c.projects.at(0).databaseUser, "root");
                         EXPECT_EQ(c.projects.at(0).databasePassword, "kelp");
                     }});
    // Appends a second element that is text. The valid first project does not rescue the file.
    cases.push_back({"project that is not an object", [](json& j) { j["projects"].push_back("blog"); }, fails});
    cases.push_back({"project that is null", [](json& j) { j["projects"].push_back(nullptr); }, fails});
    // The appended project lacks "port", so the whole decode fails. The bad entry is not dropped
    // while the good one is kept.
    cases.push_back({"one bad project spoils the file",
                     [](json& j) { j["projects"].push_back(json{{"id", "x"}, {"name", "X"}, {"root", "/x"}}); }, fails});

    // Integers: JSON integers inside signed 64 bits, nothing else.
    auto withPort = [](json value) { return [value](json& j) { j["mysqlPort"] = value; }; };
    // Like withPort, this returns a mutation that holds the value by copy. It targets the
    // project's port instead of mysqlPort.
    auto projectPort = [](json value) { return [value](json& j) { project(j)["port"] = value; }; };
    // At the boundary, int64 max must land in the qint64 field unchanged, with no narrowing.
    cases.push_back({"int64 max", withPort(std::numeric_limits<std::int64_t>::max()),
                     [](const AppConfig& c) { EXPECT_EQ(c.mysqlPort, std::numeric_limits<qint64>::max()); }});
    cases.push_back({"int64 min", withPort(std::numeric_limits<std::int64_t>::min()),
                     [](const AppConfig& c) { EXPECT_EQ(c.mysqlPort, std::numeric_limits<qint64>::min()); }});
    // 9223372036854775808 is one above int64 max. It must be rejected rather than wrapped into a
    // negative number.
    cases.push_back({"above int64", withPort(std::uint64_t(9223372036854775808ull)), fails});
    cases.push_back({"uint64 max", withPort(std::numeric_limits<std::uint64_t>::max()), fails});
    // 3306.0 is dumped with a decimal point, so it is a JSON float. It is rejected by its type
    // even though its value is whole.
    cases.push_back({"float", withPort(3306.0), fails});
    cases.push_back({"float fraction", withPort(3306.5), fails});
    // A JSON boolean is not taken as the integer 1.
    cases.push_back({"boolean port", withPort(true), fails});
    cases.push_back({"project port above int64", projectPort(std::uint64_t(9223372036854775808ull)), fails});
    // The same integer rules hold inside a project as at the top level.
    cases.push_back({"project port float", projectPort(8200.0), fails});
    // Values are taken as they stand.
    cases.push_back({"negative port is not validated", projectPort(-1),
                     [](const AppConfig& c) { EXPECT_EQ(c.projects.at(0).port, -1); }});
    // Ports are not range-checked: 99999 and -1 decode exactly as written.
    cases.push_back({"huge port is not validated", withPort(99999),
                     [](const AppConfig& c) { EXPECT_EQ(c.mysqlPort, 99999); }});
    // Texts are neither trimmed nor required to be non-empty.
    cases.push_back({"blank and empty texts stay",
                     [](json& j) { j["mysqlPassword"] = " "; j["phpMyAdminRoot"] = ""; project(j)["root"] = ""; },
                     [](const AppConfig& c) {
                         EXPECT_EQ(c.mysqlPassword, " ");
                         EXPECT_EQ(c.phpMyAdminRoot, "");
                         EXPECT_EQ(c.projects.at(0).root, "");
                     }});
    // An empty array is accepted. Only a missing, null or non-array "projects" fails.
    cases.push_back({"empty project list", [](json& j) { j["projects"] = json::array(); },
                     [](const AppConfig& c) { EXPECT_TRUE(c.projects.isEmpty()); }});

    // Keys are case-sensitive; unknown keys are ignored.
    cases.push_back({"key in other case", [](json& j) { j["MysqlHost"] = j["mysqlHost"]; j.erase("mysqlHost"); }, fails});
    // Extra keys at the top level, inside a project and inside the profile are all skipped. The id
    // check shows decoding still completed.
    cases.push_back({"unknown keys are ignored",
                     [](json& j) { j["theme"] = "dark"; project(j)["colour"] = 3; j["user"]["extra"] = json::array(); },
                     [](const AppConfig& c) { EXPECT_EQ(c.projects.at(0).id, "blog"); }});

    // The user profile.
    cases.push_back({"user missing", [](json& j) { j.erase("user"); },
                     [](const AppConfig& c) { EXPECT_FALSE(c.user.has_value()); }});
    // For the profile, null means the same as absent. For the required keys, null means failure.
    cases.push_back({"user null", [](json& j) { j["user"] = nullptr; },
                     [](const AppConfig& c) { EXPECT_FALSE(c.user.has_value()); }});
    // Makes no edit. The UserProfile initialiser order is name, email, avatarInitials,
    // passwordHash, provider, apiToken, matching the file's values.
    cases.push_back({"user present", [](json&) {},
                     [](const AppConfig& c) {
                         ASSERT_TRUE(c.user.has_value());
                         EXPECT_EQ(*c.user, (UserProfile{"Ada Lovelace", "ada@example.com", "AL", "", "google", "tok"}));
                     }});
    // An empty object is not treated as "no user": its required keys are missing, so decoding
    // fails.
    cases.push_back({"user empty object", [](json& j) { j["user"] = json::object(); }, fails});
    cases.push_back({"user text", [](json& j) { j["user"] = "ada"; }, fails});
    cases.push_back({"user array", [](json& j) { j["user"] = json::array(); }, fails});
    cases.push_back({"user false", [](json& j) { j["user"] = false; }, fails});
    // Inside a present profile, name, email and avatarInitials are required. Missing, null or
    // numeric values each reject the whole file.
    for (const char* key : {"name", "email", "avatarInitials"}) {
        const std::string k = key;
        cases.push_back({name("user missing " + k), [k](json& j) { j["user"].erase(k); }, fails});
        cases.push_back({name("user null " + k), [k](json& j) { j["user"][k] = nullptr; }, fails});
        cases.push_back({name("user wrong type " + k), [k](json& j) { j["user"][k] = 7; }, fails});
    }
    // Absent optional profile keys take defaults: provider becomes "email", and the hash and token
    // become empty.
    cases.push_back({"user without optional keys",
                     [](json& j) {
                         for (const char* k : {"passwordHash", "provider", "apiToken"})
                             j["user"].erase(k);
                     },
                     [](const AppConfig& c) {
                         ASSERT_TRUE(c.user.has_value());
                         EXPECT_EQ(c.user->passwordHash, "");
                         EXPECT_EQ(c.user->provider, "email");
                         EXPECT_EQ(c.user->apiToken, "");
                     }});
    // Null optional keys take the same defaults as missing ones.
    cases.push_back({"user with null optional keys",
                     [](json& j) {
                         for (const char* k : {"passwordHash", "provider", "apiToken"})
                             j["user"][k] = nullptr;
                     },
                     [](const AppConfig& c) {
                         ASSERT_TRUE(c.user.has_value());
                         EXPECT_EQ(c.user->provider, "email");
                     }});
    // A present optional key of the wrong type still fails; only absence and null fall back.
    for (const char* key : {"passwordHash", "provider", "apiToken"}) {
        const std::string k = key;
        cases.push_back({name("user wrong type " + k), [k](json& j) { j["user"][k] = json::object(); }, fails});
    }
    return cases;
}

// gtest test names may contain only letters, digits and underscores, so every other character
// becomes '_'. The index prefix keeps names unique and in table order; for example, case 0 becomes
// "0_missing_selectedPhp".
INSTANTIATE_TEST_SUITE_P(Config, Decoding, ::testing::ValuesIn(decodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return std::to_string(info.index) + "_" + n;
                         });

TEST(Decoding, MalformedTextIsRejected)
{
    // A compact dump with no spaces. The text edits below rely on that exact form.
    const std::string good = validFile().dump();
    // Covers both texts that are not JSON and well-formed JSON that is not an object, such as
    // "[]", "null" and a bare number.
    const std::vector<std::string> bad = {
        "", " ", "{", "[]", "null", "\"config\"", "42",
        good + "x",                                  // trailing garbage
        good + good,                                 // two documents
        "// comment\n" + good,                       // comments are not JSON
        good.substr(0, good.size() - 1) + ",}",     // trailing comma
        std::string("{\"mysqlHost\": \"\xff\"}"),    // invalid UTF-8
    };
    // Each input goes straight to decode as bytes, bypassing the json helper, because most of them
    // cannot be parsed at all.
    for (const std::string& text : bad)
        EXPECT_FALSE(ConfigCoding::decode(QByteArray::fromStdString(text)).has_value()) << text;
}

// Duplicate keys are rejected in any object, even for keys the decoder otherwise ignores.
TEST(Decoding, AKeyTwiceInAnyObjectIsRejected)
{
    // A parser keeps one of the two values silently; the next save would lose the other.
    const std::string good = validFile().dump();
    // Inserts text just before the first occurrence of a marker. EXPECT_NE reports a marker that
    // has gone missing, since inserting at npos would throw.
    auto withInserted = [&](const std::string& before, const std::string& text) {
        std::string changed = good;
        const auto at = changed.find(before);
        EXPECT_NE(at, std::string::npos) << before;
        changed.insert(at, text);
        return changed;
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"projects twice", "{\"projects\":[]," + good.substr(1)},
        {"a text key twice", "{\"mysqlHost\":\"10.0.0.1\"," + good.substr(1)},
        {"a key twice in a project", withInserted("\"id\":", "\"port\":1,")},
        {"an unknown key twice", "{\"extra\":1,\"extra\":2," + good.substr(1)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ConfigCoding::decode(QByteArray::fromStdString(c.text)).has_value()) << c.name;

    // The same key in different objects, and many distinct keys in one, are fine.
    ASSERT_TRUE(ConfigCoding::decode(QByteArray::fromStdString(good)).has_value());
    // Prepends 100 distinct unknown keys, from unknown0 to unknown99.
    std::string many = "{";
    for (int i = 0; i < 100; ++i)
        many += "\"unknown" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    EXPECT_TRUE(ConfigCoding::decode(QByteArray::fromStdString(many + good.substr(1))).has_value());
    // unknown7 is already among the hundred, so a single repeat buried among many keys must still
    // be found.
    EXPECT_FALSE(ConfigCoding::decode(QByteArray::fromStdString(many + "\"unknown7\":0," + good.substr(1))).has_value())
        << "a key repeated among many";
}

TEST(Decoding, StringsAreStrictUtf8)
{
    // Swaps in a raw literal after parsing so bytes the library's dump would escape or refuse can
    // reach the decoder.
    auto withHost = [](const std::string& literal) {
        std::string text = validFile().dump();
        const std::string from = "\"mysqlHost\":\"127.0.0.1\"";
        const auto at = text.find(from);
        // at is not checked, so this relies on the compact dump containing the host pair exactly
        // as written in from.
        text.replace(at, from.size(), "\"mysqlHost\":" + literal);
        return ConfigCoding::decode(QByteArray::fromStdString(text));
    };
    EXPECT_FALSE(withHost("\"a\xc3\"").has_value());           // truncated sequence
    EXPECT_FALSE(withHost("\"\xed\xa0\x80\"").has_value());    // encoded surrogate
    EXPECT_FALSE(withHost("\"\\ud800\"").has_value());         // lone surrogate escape
    // Mixes an escaped slash, escaped and raw forms, a surrogate-pair escape and an escaped NUL.
    // All of them must decode.
    auto ok = withHost("\"\\/h\\u00e9\xc3\xa9\\ud83d\\ude00\\u0000\"");
    ASSERT_TRUE(ok.has_value());
    // QChar(0) is appended separately because fromUtf8 on a C string stops at the first NUL byte.
    EXPECT_EQ(ok->mysqlHost, QString::fromUtf8("/h\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80") + QChar(0));
}

// The output uses two-space indentation, keys in sorted order and every slash escaped. There is no
// "user" key because the defaults carry no profile.
TEST(Encoding, DefaultConfigurationIsPrettySortedWithEscapedSlashes)
{
    const QByteArray bytes = ConfigCoding::encode(AppConfig::defaults(QStringLiteral("/data/Kovani")));
    const QByteArray expected = R"({
  "mysqlHost": "127.0.0.1",
  "mysqlPassword": "kelp",
  "mysqlPort": 3306,
  "mysqlStartCommand": "brew services start mysql",
  "mysqlStopCommand": "brew services stop mysql",
  "mysqlUser": "root",
  "phpMyAdminPort": 8081,
  "phpMyAdminRoot": "\/data\/Kovani\/Tools\/phpMyAdmin",
  "projects": [
    {
      "databaseName": "",
      "databasePassword": "kelp",
      "databaseUser": "root",
      "id": "default",
      "name": "Default PHP Site",
      "port": 8080,
      "root": "\/data\/Kovani\/Sites\/default"
    }
  ],
  "selectedPhp": ""
})";
    // Both sides are compared as std::string so a mismatch prints readable text.
    EXPECT_EQ(bytes.toStdString(), expected.toStdString());
}

TEST(Encoding, UserIsWrittenWholeAndKeysSorted)
{
    AppConfig c = AppConfig::defaults(QStringLiteral("/s"));
    // The slash in the name checks that escaping also applies inside the profile.
    c.user = UserProfile{QStringLiteral("A/B"), QString(), QStringLiteral("AB"), QString(), QStringLiteral("email"), QString()};
    const QString text = QString::fromUtf8(ConfigCoding::encode(c));
    // Top-level keys in sorted order, "user" last, and all six profile keys even when empty.
    QStringList keys;
    // Matches lines indented by exactly two spaces, which are top-level keys only. Project keys
    // sit at six spaces and do not match.
    static const QRegularExpression key(QStringLiteral("^  \"(\\w+)\":"), QRegularExpression::MultilineOption);
    for (auto it = key.globalMatch(text); it.hasNext();)
        keys << it.next().captured(1);
    EXPECT_EQ(keys, (QStringList{"mysqlHost", "mysqlPassword", "mysqlPort", "mysqlStartCommand", "mysqlStopCommand",
                                 "mysqlUser", "phpMyAdminPort", "phpMyAdminRoot", "projects", "selectedPhp", "user"}));
    // "user" sorts last, so everything from its key to the end belongs to the profile, whose keys
    // are indented by four spaces.
    const QString userPart = text.mid(text.indexOf(QStringLiteral("\"user\"")));
    QStringList userKeys;
    static const QRegularExpression inner(QStringLiteral("^    \"(\\w+)\":"), QRegularExpression::MultilineOption);
    for (auto it = inner.globalMatch(userPart); it.hasNext();)
        userKeys << it.next().captured(1);
    EXPECT_EQ(userKeys, (QStringList{"apiToken", "avatarInitials", "email", "name", "passwordHash", "provider"}));
    EXPECT_TRUE(text.contains(QStringLiteral("\"name\": \"A\\/B\"")));
    // Any slash not preceded by a backslash would be an unescaped slash somewhere in the output.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[^\\\\]/"))));

    // A reset profile is left out entirely, not written as null.
    c.user.reset();
    EXPECT_FALSE(QString::fromUtf8(ConfigCoding::encode(c)).contains(QStringLiteral("\"user\"")));
}

TEST(Encoding, RoundTripsEveryValue)
{
    AppConfig c = AppConfig::defaults(QStringLiteral("/tmp/a b/Kovani"));
    c.selectedPhp = QStringLiteral("/opt/php\\8.5/bin/php");
    // Packs a quote, backslash, slash, newline, tab, a control character and non-ASCII text into
    // one value.
    c.mysqlPassword = QString::fromUtf8("p\"w\\d/\n\t\x01 caf\xc3\xa9 \xf0\x9f\x98\x80");
    c.mysqlPort = std::numeric_limits<qint64>::min();
    c.phpMyAdminPort = std::numeric_limits<qint64>::max();
    // Empty database fields must be written as empty strings. If they were omitted, decoding would
    // replace them with the defaults and the round trip would differ.
    c.projects.append(Project{QStringLiteral("x"), QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), QStringLiteral("/r//\\/"), -5,
                              QStringLiteral("db"), QStringLiteral(""), QStringLiteral("")});
    c.user = UserProfile{QStringLiteral("N"), QStringLiteral("e@x"), QStringLiteral("N"), QString(64, u'a'),
                         QStringLiteral("google"), QStringLiteral("t/k")};
    const QByteArray bytes = ConfigCoding::encode(c);
    const auto back = ConfigCoding::decode(bytes);
    ASSERT_TRUE(back.has_value()) << bytes.toStdString();
    // The comparison covers every field of the config, projects and profile.
    EXPECT_EQ(*back, c);
    // Non-ASCII is written as UTF-8, not as escapes.
    EXPECT_TRUE(bytes.contains("caf\xc3\xa9"));
    // Re-encoding the decoded value gives the same bytes, so a load followed by a save leaves the
    // file unchanged.
    EXPECT_EQ(ConfigCoding::encode(*back), bytes);
}

// The form the file has always had: the JSON library's pretty-printed document with sorted keys
// and every slash escaped.
QByteArray libraryForm(const AppConfig& c)
{
    // QString::toStdString yields UTF-8.
    const auto u8 = [](const QString& s) { return s.toStdString(); };
    // nlohmann::json stores object members in a std::map by default, which is what gives the
    // sorted key order.
    json j = json::object();
    j["selectedPhp"] = u8(c.selectedPhp);
    j["phpMyAdminRoot"] = u8(c.phpMyAdminRoot);
    j["phpMyAdminPort"] = c.phpMyAdminPort;
    j["mysqlHost"] = u8(c.mysqlHost);
    j["mysqlPort"] = c.mysqlPort;
    j["mysqlUser"] = u8(c.mysqlUser);
    j["mysqlPassword"] = u8(c.mysqlPassword);
    j["mysqlStartCommand"] = u8(c.mysqlStartCommand);
    j["mysqlStopCommand"] = u8(c.mysqlStopCommand);
    json projects = json::array();
    for (const Project& p : c.projects)
        projects.push_back({{"id", u8(p.id)}, {"name", u8(p.name)}, {"root", u8(p.root)}, {"port", p.port},
                            {"databaseName", u8(p.databaseName)}, {"databaseUser", u8(p.databaseUser)},
                            {"databasePassword", u8(p.databasePassword)}});
    j["projects"] = projects;
    // The profile goes through the same encodeProfile used by the real encoder.
    if (c.user)
        j["user"] = ConfigCoding::encodeProfile(*c.user);
    std::string text;
    // The dump uses a two-space indent, keeps non-ASCII as UTF-8, and replaces invalid UTF-8
    // instead of throwing. No key contains a slash, so every slash in the output lies inside a
    // string value.
    for (char ch : j.dump(2, ' ', false, json::error_handler_t::replace)) {
        if (ch == '/')
            text += "\\/";
        else
            text += ch;
    }
    return QByteArray::fromStdString(text);
}

// The real encoder must match this reference form byte for byte.
TEST(Encoding, WritesTheSameBytesAsTheJsonLibrarysForm)
{
    QString every;
    // Builds every ASCII character from 1 to 0x7f, including control characters, quote, backslash
    // and slash.
    for (char16_t ch = 1; ch < 0x80; ++ch)
        every += QChar(ch);
    AppConfig empty = AppConfig::defaults(QStringLiteral("/s"));
    empty.projects.clear();
    AppConfig full = AppConfig::defaults(QStringLiteral("/a b/Kovani"));
    full.selectedPhp = every;
    // Ends with an unpaired surrogate, so both encoders must handle text that has no valid UTF-8
    // form in the same way.
    full.mysqlPassword = QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8") + QChar(0xd800) + u'x';
    full.mysqlPort = std::numeric_limits<qint64>::min();
    full.phpMyAdminPort = std::numeric_limits<qint64>::max();
    full.projects.append(Project{QStringLiteral("x"), every, QStringLiteral("/r//\\/"), -5, QString(), QString(), QString()});
    full.user = UserProfile{QStringLiteral("N/"), QStringLiteral("e@x"), QStringLiteral("N"), QString(), QStringLiteral("google"),
                            every};
    // Compares three configs: one without projects, one with every awkward value, and the stock
    // defaults.
    for (const AppConfig& config : {empty, full, AppConfig::defaults(QStringLiteral("/data/Kovani"))})
        EXPECT_EQ(ConfigCoding::encode(config).toStdString(), libraryForm(config).toStdString());
}

// encodeProfile writes all six keys even when values are empty, and decodeProfile rejects anything
// that is not an object.
TEST(Encoding, ProfileCodingStandsAlone)
{
    const UserProfile u{QStringLiteral("Ada"), QStringLiteral("a@x"), QStringLiteral("A"), QString(), QStringLiteral("email"), QString()};
    const json j = ConfigCoding::encodeProfile(u);
    EXPECT_EQ(j.size(), 6u);
    EXPECT_EQ(ConfigCoding::decodeProfile(j), u);
    EXPECT_FALSE(ConfigCoding::decodeProfile(json::array()).has_value());
}

// Each of binary, version and supported is required. A missing key, null, wrong type (1 for a
// boolean), an array or truncated text each yield nullopt.
TEST(PHPVersionCoding, AllThreeKeysRequired)
{
    const PHPVersion v{QStringLiteral("/usr/bin/php"), QStringLiteral("8.5.1"), true};
    const QByteArray bytes = ConfigCoding::encodePHPVersion(v);
    // Slashes are escaped in this format too.
    EXPECT_TRUE(bytes.contains("\\/usr\\/bin\\/php"));
    EXPECT_EQ(ConfigCoding::decodePHPVersion(bytes), v);
    for (const char* text : {R"({"binary":"/p","version":"8.5"})", R"({"binary":"/p","supported":true})",
                             R"({"version":"8.5","supported":true})", R"({"binary":"/p","version":"8.5","supported":1})",
                             R"({"binary":null,"version":"8.5","supported":true})", R"([])", "{"})
        EXPECT_FALSE(ConfigCoding::decodePHPVersion(text).has_value()) << text;
}

TEST(Records, EqualityAndHashingCoverEveryField)
{
    const Project base{QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("/a"), 1, QStringLiteral("d"),
                       QStringLiteral("u"), QStringLiteral("p")};
    // Seven copies of base, each differing from it in exactly one field.
    QList<Project> variants(7, base);
    variants[0].id = QStringLiteral("b");
    variants[1].name = QStringLiteral("B");
    variants[2].root = QStringLiteral("/b");
    variants[3].port = 2;
    variants[4].databaseName = QStringLiteral("e");
    variants[5].databaseUser = QStringLiteral("v");
    variants[6].databasePassword = QStringLiteral("q");
    // QSet depends on both qHash and ==. Ending with 8 entries shows the two copies of base
    // collapse and each single-field change counts as a new element.
    QSet<Project> set{base, base};
    for (const Project& v : variants) {
        EXPECT_NE(v, base);
        set.insert(v);
    }
    EXPECT_EQ(set.size(), 8);

    const PHPVersion php{QStringLiteral("/p"), QStringLiteral("8.5.0"), true};
    // The supported flag alone distinguishes the two versions.
    EXPECT_EQ((QSet<PHPVersion>{php, php, {php.binary, php.version, false}}).size(), 2);
    const UserProfile u{QStringLiteral("n"), QStringLiteral("e"), QStringLiteral("N"), QString(), QStringLiteral("email"), QString()};
    UserProfile other = u;
    other.apiToken = QStringLiteral("t");
    // apiToken alone distinguishes the two profiles.
    EXPECT_EQ((QSet<UserProfile>{u, u, other}).size(), 2);
}

TEST(WebsiteTemplate, CasesAndTextValues)
{
    EXPECT_EQ(WebsiteTemplates::allCases(), (QList<WebsiteTemplate>{WebsiteTemplate::laravel, WebsiteTemplate::wordpress}));
    EXPECT_EQ(WebsiteTemplates::rawValue(WebsiteTemplate::laravel), "Laravel");
    EXPECT_EQ(WebsiteTemplates::rawValue(WebsiteTemplate::wordpress), "WordPress");
    EXPECT_EQ(WebsiteTemplates::fromRawValue(QStringLiteral("WordPress")), WebsiteTemplate::wordpress);
    // Matching is exact and case-sensitive, with no trimming. Any other text yields nullopt.
    for (const char* other : {"laravel", "Wordpress", "", " Laravel", "Symfony"})
        EXPECT_FALSE(WebsiteTemplates::fromRawValue(QString::fromUtf8(other)).has_value()) << other;
}

} // namespace
