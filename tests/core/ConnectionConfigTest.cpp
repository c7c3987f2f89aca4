#include "core/ConnectionConfig.h"

#include "support/QtPrinters.h"
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

QJsonArray readFixture(const char* name) {
    QFile file(QStringLiteral(VORN_TEST_DATA_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(file.readAll()).array();
}

QJsonObject roundTripped(const ConnectionConfig& config) {
    // Through text, as the store writes it.
    const QByteArray text = QJsonDocument(config.toJson()).toJson(QJsonDocument::Indented);
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(SSLMode, RawValuesOrderAndVerification) {
    const QStringList raws{"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    ASSERT_EQ(allSSLModes().size(), raws.size());
    for (qsizetype i = 0; i < raws.size(); ++i) {
        const SSLMode mode = allSSLModes().at(i);
        EXPECT_EQ(rawValue(mode), raws.at(i));
        EXPECT_EQ(sslModeFromRaw(raws.at(i)), mode);
        EXPECT_EQ(verifiesCertificate(mode), i >= 4);
        EXPECT_EQ(verifiesHostname(mode), i == 5);
    }
    for (const char* other : {"verifyCA", "Prefer", "PREFER", " prefer", ""})
        EXPECT_EQ(sslModeFromRaw(other), std::nullopt) << other;
    EXPECT_EQ(sshAuthMethodFromRaw("privateKey"), SSHAuthMethod::privateKey);
    EXPECT_EQ(sshAuthMethodFromRaw("private-key"), std::nullopt);
    EXPECT_EQ(transactionStateFromRaw("inTransaction"), TransactionState::inTransaction);
}

TEST(ConnectionConfig, NewProfileDefaults) {
    const ConnectionConfig config;
    EXPECT_FALSE(config.id.isNull());
    EXPECT_NE(config.id, ConnectionConfig().id);
    EXPECT_EQ(config.port, 5432);
    EXPECT_EQ(config.database, "postgres");
    EXPECT_TRUE(config.savePassword);
    EXPECT_EQ(config.sslMode, SSLMode::prefer);
    EXPECT_EQ(config.applicationName, "Vorn");
    EXPECT_EQ(config.connectTimeoutSeconds, 10);
    EXPECT_FALSE(config.ssh.enabled);
    EXPECT_EQ(config.ssh.port, 22);
    EXPECT_EQ(config.ssh.authMethod, SSHAuthMethod::privateKey);
    EXPECT_FALSE(config.colorTag || config.lastUsed);
}

TEST(ConnectionConfig, DisplayNameAndRedactedDescription) {
    ConnectionConfig config;
    const QString host = ConnectionConfig::defaultHost();
    EXPECT_EQ(config.displayName(), "@" + host + ":5432/postgres");
    EXPECT_EQ(config.redactedDescription(), "@" + host + ":5432/postgres ssl=prefer");

    config.ssh.enabled = true;
    EXPECT_EQ(config.redactedDescription(), "@" + host + ":5432/postgres ssl=prefer ssh=@:22");

    config.name = " ";
    EXPECT_EQ(config.displayName(), " ");
    config.name = "Prod";
    config.host = "db.example";
    EXPECT_EQ(config.displayName(), "Prod");

    config.username = "alice";
    config.sslMode = SSLMode::verifyCA;
    config.ssh = {false, "bastion", 2222, "bob", SSHAuthMethod::password, "~/.ssh/id"};
    EXPECT_EQ(config.redactedDescription(), "alice@db.example:5432/postgres ssl=verify-ca");
    config.ssh.enabled = true;
    EXPECT_EQ(config.redactedDescription(),
              "alice@db.example:5432/postgres ssl=verify-ca ssh=bob@bastion:2222");
    EXPECT_FALSE(config.redactedDescription().contains("Prod"));
}

TEST(ConnectionConfig, JsonLeavesAbsentOptionalsOutAndRoundTrips) {
    ConnectionConfig config;
    config.username = "alice";
    const QJsonObject json = config.toJson();
    EXPECT_FALSE(json.contains("colorTag"));
    EXPECT_FALSE(json.contains("lastUsed"));
    EXPECT_EQ(json.value("id").toString(), config.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json.value("ssh").toObject().keys().size(), 6);
    EXPECT_EQ(json.keys().size(), 14);

    auto decoded = ConnectionConfig::fromJson(roundTripped(config));
    ASSERT_TRUE(decoded.ok()) << decoded.error().userDescription().toStdString();
    EXPECT_EQ(*decoded, config);

    config.colorTag = -2;
    config.lastUsed = QDateTime::fromMSecsSinceEpoch(1'760'000'000'123, QTimeZone::utc());
    decoded = ConnectionConfig::fromJson(roundTripped(config));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, config);
}

TEST(ConnectionConfig, FixtureFileDecodesAndWritesBackTheSameJson) {
    const QJsonArray fixture = readFixture("connections.json");
    const auto decoded = ConnectionConfig::fromJsonArray(fixture);
    ASSERT_TRUE(decoded.complete());
    ASSERT_EQ(decoded.values.size(), 2);

    const ConnectionConfig& sales = decoded.values.at(1);
    EXPECT_EQ(sales.displayName(), "Sales (production)");
    EXPECT_EQ(sales.sslMode, SSLMode::verifyFull);
    EXPECT_EQ(sales.colorTag, 3);
    EXPECT_EQ(sales.ssh.authMethod, SSHAuthMethod::password);
    EXPECT_EQ(sales.ssh.port, 2222);
    // 2001-01-01 + 787234567.125 s
    EXPECT_EQ(sales.lastUsed->toUTC().toString(Qt::ISODateWithMs), "2025-12-12T12:16:07.125Z");

    EXPECT_EQ(ConnectionConfig::toJsonArray(decoded.values), fixture);
}

TEST(ConnectionConfig, BadElementsAreReportedAndTheRestKept) {
    const auto decoded =
        ConnectionConfig::fromJsonArray(readFixture("connections-with-bad-elements.json"));
    ASSERT_EQ(decoded.values.size(), 2);
    EXPECT_EQ(decoded.values.at(0).username, "alice");
    EXPECT_EQ(decoded.values.at(1).name, "Sales (production)");

    ASSERT_EQ(decoded.failures.size(), 3);
    EXPECT_EQ(decoded.failures.at(0).index, 1);
    EXPECT_EQ(decoded.failures.at(0).error.path, "sslMode");
    EXPECT_EQ(decoded.failures.at(1).index, 2);
    EXPECT_EQ(decoded.failures.at(2).index, 3);
    EXPECT_EQ(decoded.failures.at(2).error.path, "ssh.privateKeyPath");
    EXPECT_TRUE(decoded.failures.at(2).error.userDescription().contains("ssh.privateKeyPath"));
}

TEST(ConnectionConfig, DecodingRejectsMissingOrMistypedValues) {
    const QJsonObject good = ConnectionConfig().toJson();
    const struct {
        const char* what;
        QJsonObject object;
        QString path;
    } cases[] = {
        {"missing id",
         [&] {
             auto o = good;
             o.remove("id");
             return o;
         }(),
         "id"},
        {"bad uuid",
         [&] {
             auto o = good;
             o["id"] = "not-a-uuid";
             return o;
         }(),
         "id"},
        {"braced uuid",
         [&] {
             auto o = good;
             o["id"] = "{" + o["id"].toString() + "}";
             return o;
         }(),
         "id"},
        {"port as text",
         [&] {
             auto o = good;
             o["port"] = "5432";
             return o;
         }(),
         "port"},
        {"fractional port",
         [&] {
             auto o = good;
             o["port"] = 5432.5;
             return o;
         }(),
         "port"},
        {"huge timeout",
         [&] {
             auto o = good;
             o["connectTimeoutSeconds"] = 1e12;
             return o;
         }(),
         "connectTimeoutSeconds"},
        {"savePassword as number",
         [&] {
             auto o = good;
             o["savePassword"] = 1;
             return o;
         }(),
         "savePassword"},
        {"ssh not an object",
         [&] {
             auto o = good;
             o["ssh"] = true;
             return o;
         }(),
         "ssh"},
        {"bad auth method",
         [&] {
             auto o = good;
             auto s = o["ssh"].toObject();
             s["authMethod"] = "Password";
             o["ssh"] = s;
             return o;
         }(),
         "ssh.authMethod"},
        {"colorTag as text",
         [&] {
             auto o = good;
             o["colorTag"] = "red";
             return o;
         }(),
         "colorTag"},
        {"lastUsed beyond any calendar",
         [&] {
             auto o = good;
             o["lastUsed"] = 1e300;
             return o;
         }(),
         "lastUsed"},
        {"lastUsed as text",
         [&] {
             auto o = good;
             o["lastUsed"] = "today";
             return o;
         }(),
         "lastUsed"},
    };
    for (const auto& c : cases) {
        const auto decoded = ConnectionConfig::fromJson(c.object);
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_EQ(decoded.error().path, c.path) << c.what;
    }

    // Null optionals read as absent; unknown keys are ignored; lower-case UUID text is accepted.
    QJsonObject lenient = good;
    lenient["colorTag"] = QJsonValue::Null;
    lenient["lastUsed"] = QJsonValue::Null;
    lenient["futureKey"] = 1;
    lenient["id"] = good["id"].toString().toLower();
    const auto decoded = ConnectionConfig::fromJson(lenient);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded->colorTag || decoded->lastUsed);
    EXPECT_EQ(JSONCoding::uuidText(decoded->id), good["id"].toString());
}

TEST(ConnectionConfig, EqualityAndHashCoverEveryField) {
    ConnectionConfig a;
    ConnectionConfig b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.ssh.privateKeyPath = "~/.ssh/other";
    EXPECT_NE(a, b);
    b = a;
    b.lastUsed = QDateTime::currentDateTimeUtc();
    EXPECT_NE(a, b);
    EXPECT_EQ(QSet<ConnectionConfig>({a, a, b}).size(), 2);
}

TEST(ConnectionStatus, ComparesCaseAndPayload) {
    EXPECT_NE(ConnectionStatus::lost("timeout"), ConnectionStatus::lost("reset"));
    EXPECT_EQ(ConnectionStatus::lost("reset"), ConnectionStatus::lost("reset"));
    EXPECT_NE(ConnectionStatus::connected("15.4"), ConnectionStatus::connected("16.1"));
    EXPECT_NE(ConnectionStatus::connected(""), ConnectionStatus::lost(""));
    EXPECT_EQ(ConnectionStatus::connected("16.1").serverVersion(), "16.1");
    EXPECT_EQ(ConnectionStatus::lost("gone").serverVersion(), "");
    EXPECT_EQ(ConnectionStatus::disconnected(), ConnectionStatus::disconnected());
}
