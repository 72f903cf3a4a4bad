#include "sharing/secret_guard.h"
#include "sharing/secret_scanner.h"

#include <QTest>

// Example values in the forms the rules know; the AWS id is the one AWS's own
// documentation uses, which counts as a secret as well.
namespace {

const QByteArray AWS_ID = "AKIAIOSFODNN7EXAMPLE";
const QByteArray GITHUB = "ghp_" + QByteArray(36, 'a').replace(5, 10, "B1c2D3e4F5");
const QByteArray JWT = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
                       "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

QStringList rules_of(const std::vector<SecretFinding>& findings)
{
    QStringList rules;
    for (const SecretFinding& finding : findings)
        rules.append(QStringLiteral("%1@%2").arg(finding.rule).arg(finding.line));
    return rules;
}

} // namespace

class TestSecretScanner : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void planted_secrets_are_found_wherever_they_sit_data();
    void planted_secrets_are_found_wherever_they_sit();
    void file_names_data();
    void file_names();
    void names_and_link_targets();
    void a_finding_stays_allowed_while_its_secret_stays();
};

void TestSecretScanner::rules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("found"); // rule@line
    const QString key = QStringLiteral("private key@1");
    QTest::newRow("RSA key block") << QByteArray("-----BEGIN RSA PRIVATE KEY-----\nMIIEow...\n") << QStringList{key};
    QTest::newRow("OpenSSH key block") << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n") << QStringList{key};
    QTest::newRow("PKCS#8 key block") << QByteArray("-----BEGIN PRIVATE KEY-----\n") << QStringList{key};
    QTest::newRow("encrypted key block") << QByteArray("-----BEGIN ENCRYPTED PRIVATE KEY-----") << QStringList{key};
    QTest::newRow("public key block") << QByteArray("-----BEGIN PUBLIC KEY-----\n") << QStringList();
    QTest::newRow("certificate") << QByteArray("-----BEGIN CERTIFICATE-----\n") << QStringList();
    QTest::newRow("key block named in prose")
        << QByteArray("-----BEGIN is where\nPRIVATE KEY----- blocks start") << QStringList();

    QTest::newRow("AWS example id") << "aws_access_key_id = " + AWS_ID << QStringList{QStringLiteral("AWS access key id@1")};
    QTest::newRow("AWS id in a word") << "key:" + AWS_ID + "," << QStringList{QStringLiteral("AWS access key id@1")};
    QTest::newRow("AWS-like but longer") << QByteArray("AKIAIOSFODNN7EXAMPLEXX") << QStringList();
    QTest::newRow("AWS-like inside a word") << QByteArray("XAKIAIOSFODNN7EXAMPLE") << QStringList();
    QTest::newRow("AWS prefix only") << QByteArray("AKIA_SHORT") << QStringList();
    QTest::newRow("GitHub token") << "token " + GITHUB << QStringList{QStringLiteral("GitHub token@1")};
    QTest::newRow("GitHub token too short") << QByteArray("ghp_abc123") << QStringList();
    QTest::newRow("GitHub fine-grained token")
        << QByteArray("github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz") << QStringList{QStringLiteral("GitHub token@1")};
    QTest::newRow("GitLab token") << QByteArray("glpat-xYz12AbC34dEf56GhI78") << QStringList{QStringLiteral("GitLab token@1")};
    QTest::newRow("GitLab prefix only") << QByteArray("glpat-short") << QStringList();
    QTest::newRow("Slack bot token") << QByteArray("SLACK=xoxb-123456789012-abcdefGHIJ") << QStringList{QStringLiteral("Slack token@1")};
    QTest::newRow("Stripe live key") << QByteArray("sk_live_4eC39HqLyjWDarjtT1zdp7dc") << QStringList{QStringLiteral("Stripe live key@1")};
    QTest::newRow("Stripe test key") << QByteArray("sk_test_4eC39HqLyjWDarjtT1zdp7dc") << QStringList();
    QTest::newRow("Google API key")
        << QByteArray("\"AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe\"") << QStringList{QStringLiteral("Google API key@1")};
    QTest::newRow("JSON web token") << "Authorization: Bearer " + JWT << QStringList{QStringLiteral("JSON web token@1")};
    QTest::newRow("JWT header alone") << QByteArray("eyJhbGciOiJIUzI1NiJ9") << QStringList();
    QTest::newRow("JWT after a JSON escape") << "\"a\\n" + JWT + "\"" << QStringList{QStringLiteral("JSON web token@1")};
    QTest::newRow("JWT-like inside a word") << "xeyJ" + JWT.mid(3) << QStringList();

    // Token forms right after a letter or digit, as escapes put them there.
    QTest::newRow("GitHub token after \\n in JSON")
        << "{\"note\": \"first\\n" + GITHUB + "\"}" << QStringList{QStringLiteral("GitHub token@1")};
    QTest::newRow("GitHub token after %20 in a URL")
        << "https://example.com/?q=a%20" + GITHUB << QStringList{QStringLiteral("GitHub token@1")};
    QTest::newRow("AWS id after \\t") << "\"\\t" + AWS_ID + "\"" << QStringList{QStringLiteral("AWS access key id@1")};
    QTest::newRow("AWS id after %0A") << "x=1%0A" + AWS_ID << QStringList{QStringLiteral("AWS access key id@1")};

    // URLs that carry a password, .git/config's remotes among them.
    const QStringList url{QStringLiteral("URL with a password@1")};
    QTest::newRow("database URL") << QByteArray("DATABASE_URL=postgres://user:pass@host/db") << url;
    QTest::newRow("https with a password") << QByteArray("see https://user:pass@host") << url;
    QTest::newRow("git remote") << QByteArray("[remote \"origin\"]\n\turl = https://bob:s3cr3t@github.com/x.git")
                                << QStringList{QStringLiteral("URL with a password@2")};
    QTest::newRow("URL with a user only") << QByteArray("https://user@host/x") << QStringList();
    QTest::newRow("URL with a port") << QByteArray("http://localhost:8080/path?a=b@c") << QStringList();
    QTest::newRow("URL with a placeholder") << QByteArray("postgres://user:${DB_PASSWORD}@host/db") << QStringList();

    // More well-known tokens, each with a near miss.
    QTest::newRow("OpenAI project key") << "key sk-proj-" + QByteArray("Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zAb7cDe0fGh3iJk") << QStringList{QStringLiteral("OpenAI API key@1")};
    QTest::newRow("OpenAI prefix only") << QByteArray("sk-proj-example") << QStringList();
    QTest::newRow("Anthropic key") << "sk-ant-api03-" + QByteArray(60, 'x').replace(3, 12, "Q1w2E3r4T5y6") << QStringList{QStringLiteral("Anthropic API key@1")};
    QTest::newRow("Anthropic prefix only") << QByteArray("sk-ant-api03") << QStringList();
    QTest::newRow("npm token") << "//registry.npmjs.org/:_authToken=npm_" + QByteArray("a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8") << QStringList{QStringLiteral("npm token@1")};
    QTest::newRow("npm-like but shorter") << QByteArray("npm_a1B2c3D4e5F6g7H8i9J0") << QStringList();
    QTest::newRow("PyPI token") << "password = pypi-AgEIcHlwaS5vcmc" + QByteArray(60, 'Q').replace(5, 10, "a1b2c3d4e5") << QStringList{QStringLiteral("PyPI token@1")};
    QTest::newRow("PyPI word") << QByteArray("pip install pypi-simple-index") << QStringList();
    QTest::newRow("Slack user token") << QByteArray("xoxp-2048-1234567890-abcdefABCDEF") << QStringList{QStringLiteral("Slack token@1")};
    QTest::newRow("Slack prefix only") << QByteArray("xoxp-") << QStringList();
    QTest::newRow("webhook secret") << QByteArray("whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw") << QStringList{QStringLiteral("webhook secret@1")};
    QTest::newRow("webhook prefix only") << QByteArray("whsec_test") << QStringList();
    QTest::newRow("PGP private key block") << QByteArray("-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBF\n") << QStringList{key};
    QTest::newRow("PGP public key block") << QByteArray("-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQEN\n") << QStringList();

    const QStringList assigned{QStringLiteral("secret assigned to a name@1")};
    QTest::newRow("password in quotes") << QByteArray("password = \"Xk9#mQ2$vL7pR4wZ\"") << assigned;
    QTest::newRow("api_key in YAML") << QByteArray("api_key: 8f3a9c2e7b1d4f6a0e5c9b3d") << assigned;
    QTest::newRow("client_secret in .env") << QByteArray("CLIENT_SECRET=q8Zr2Lx7Vn4Kw1Tb6Yh3") << assigned;
    QTest::newRow("token with :=") << QByteArray("authToken := \"a9F3kL2mQ8xW5vR7tY1z\"") << assigned;
    QTest::newRow("secret with =>") << QByteArray("'secret' => 'J7kP2wQ9xL4mN8vR3tZ6'") << assigned;
    QTest::newRow("password placeholder") << QByteArray("password = \"your-password-here\"") << QStringList();
    QTest::newRow("password from the environment")
        << QByteArray("password = os.environ['DB_PASSWORD']") << QStringList();
    QTest::newRow("token as a name") << QByteArray("token = next_token_from_stream(input)") << QStringList();
    QTest::newRow("short password") << QByteArray("password=hunter2") << QStringList();
    QTest::newRow("comparison") << QByteArray("if (token == \"a9F3kL2mQ8xW5vR7tY1z\")") << QStringList();
    QTest::newRow("random value under another name")
        << QByteArray("checksum = \"a9F3kL2mQ8xW5vR7tY1z\"") << QStringList();
    QTest::newRow("a call") << QByteArray("const token = utils_1.getToken()") << QStringList();
    QTest::newRow("a call after a member access")
        << QByteArray("private_key = ed25519.Ed25519PrivateKey.from_private_bytes(secret)") << QStringList();
    QTest::newRow("a member access") << QByteArray("api_token: settings.authToken2Value;") << QStringList();
    QTest::newRow("a name") << QByteArray("accessToken = currentSessionToken2;") << QStringList();
    QTest::newRow("a random bare value") << QByteArray("export API_TOKEN=Xk9mQ2vL7pR4wZ8tY3nB") << assigned;
    QTest::newRow("ordinary code")
        << QByteArray("std::string name = compute_name(42);\nint x = 3; // --- notes ---\n") << QStringList();
}

void TestSecretScanner::rules()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, found);
    const std::vector<SecretFinding> findings = SecretScanner::scan("src/config.txt", text);
    QCOMPARE(rules_of(findings), found);
    for (const SecretFinding& finding : findings)
        QCOMPARE(finding.path, QStringLiteral("src/config.txt"));
}

// Where the secret sits must not matter: deep in a long line, at the file's very end
// without a line break, in CR LF files, after non-ASCII text.
void TestSecretScanner::planted_secrets_are_found_wherever_they_sit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    const QByteArray long_line = QByteArray(200'000, 'x') + ' ';
    const QByteArray crlf = "first\r\nsecond\r\n";
    const QByteArray non_ascii = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 ";
    const QList<std::pair<const char*, QByteArray>> secrets = {
        {"AWS", AWS_ID}, {"GitHub", GITHUB}, {"JWT", JWT}, {"key", "-----BEGIN RSA PRIVATE KEY-----"},
        {"assigned", "password = \"Xk9#mQ2$vL7pR4wZ\""}};
    for (const auto& [name, secret] : secrets) {
        QTest::addRow("%s in a long line", name) << "a\n" + long_line + secret + ' ' + long_line << 2;
        QTest::addRow("%s at the end", name) << "a\nb\n" + secret << 3;
        QTest::addRow("%s in CR LF text", name) << crlf + secret + "\r\nthird\r\n" << 3;
        QTest::addRow("%s after non-ASCII", name) << "\n" + non_ascii + secret + " " + non_ascii << 2;
    }
}

void TestSecretScanner::planted_secrets_are_found_wherever_they_sit()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    const std::vector<SecretFinding> findings = SecretScanner::scan("f.txt", text);
    QCOMPARE(findings.size(), size_t(1));
    QCOMPARE(findings.front().line, line);
}

void TestSecretScanner::file_names_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("rule");
    QTest::newRow(".env") << QByteArray(".env") << QStringLiteral("environment file");
    QTest::newRow(".env.local in a folder") << QByteArray("app/.env.local") << QStringLiteral("environment file");
    QTest::newRow(".env.production") << QByteArray(".env.production") << QStringLiteral("environment file");
    QTest::newRow(".env.example") << QByteArray(".env.example") << QStringLiteral("");
    QTest::newRow(".env.sample") << QByteArray("app/.env.sample") << QStringLiteral("");
    QTest::newRow("id_rsa") << QByteArray("keys/id_rsa") << QStringLiteral("private key file");
    QTest::newRow("id_ed25519") << QByteArray("id_ed25519") << QStringLiteral("private key file");
    QTest::newRow("id_rsa.pub") << QByteArray("id_rsa.pub") << QStringLiteral("");
    QTest::newRow(".netrc") << QByteArray(".netrc") << QStringLiteral("credentials file");
    QTest::newRow(".pgpass") << QByteArray("db/.pgpass") << QStringLiteral("credentials file");
    QTest::newRow("environment.ts") << QByteArray("src/environment.ts") << QStringLiteral("");
    QTest::newRow("env.cpp") << QByteArray("env.cpp") << QStringLiteral("");
    QTest::newRow(".envrc") << QByteArray(".envrc") << QStringLiteral("environment file");
    QTest::newRow("prod.env") << QByteArray("deploy/prod.env") << QStringLiteral("environment file");
    QTest::newRow(".ENV in capitals") << QByteArray(".ENV") << QStringLiteral("environment file");
    QTest::newRow("Prod.Env") << QByteArray("Prod.Env") << QStringLiteral("environment file");
    QTest::newRow("example.env") << QByteArray("example.env") << QStringLiteral("");
    QTest::newRow(".env.Example") << QByteArray(".env.Example") << QStringLiteral("");
    QTest::newRow("environment") << QByteArray("environment") << QStringLiteral("");
}

void TestSecretScanner::file_names()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, rule);
    QCOMPARE(SecretScanner::file_rule(path), rule);
    // Named by its name alone: even an empty file is found, on its first line.
    const std::vector<SecretFinding> findings = SecretScanner::scan(path, "");
    QCOMPARE(rules_of(findings), rule.isEmpty() ? QStringList() : QStringList{rule + QStringLiteral("@1")});
}

// The header line carries the path, so tokens in file and folder names count; a link
// is judged by the name of the file it leads to as well; a file whose text does not go
// out is judged by its name alone.
void TestSecretScanner::names_and_link_targets()
{
    const QByteArray token_folder = "keys/" + GITHUB + "/notes.txt";
    QCOMPARE(rules_of(SecretScanner::scan(token_folder, "plain")), QStringList{QStringLiteral("GitHub token@0")});
    QCOMPARE(SecretScanner::scan(token_folder, "plain").front().place(), QStringLiteral("its name"));
    QCOMPARE(rules_of(SecretScanner::scan(SharedFile{"settings.cfg", "A=1", "/home/u/app/.env", true})),
             QStringList{QStringLiteral("environment file@1")});
    QCOMPARE(rules_of(SecretScanner::scan(SharedFile{"settings.cfg", "A=1", "/home/u/app/settings.cfg", true})),
             QStringList());
    // Not sent: an .env whose text is not UTF-8, or too large, is no finding...
    QCOMPARE(rules_of(SecretScanner::scan(SharedFile{".env", {}, {}, false})), QStringList());
    // ... but a token in its name still is.
    QCOMPARE(rules_of(SecretScanner::scan(SharedFile{"x/" + GITHUB, {}, {}, false})),
             QStringList{QStringLiteral("GitHub token@0")});
}

void TestSecretScanner::a_finding_stays_allowed_while_its_secret_stays()
{
    SecretGuard guard;
    const QByteArray text = "x = 1\naws = " + AWS_ID + "\n";
    const std::vector<SecretFinding> first = guard.findings(SharedFile{"a.py", text, {}, true});
    QCOMPARE(first.size(), size_t(1));
    QVERIFY(!guard.is_allowed(first.front()));
    guard.allow(first);
    // Lines added above move it: still allowed.
    const std::vector<SecretFinding> moved = guard.findings(SharedFile{"a.py", "# new\n" + text, {}, true});
    QCOMPARE(moved.front().line, 3);
    QVERIFY(guard.is_allowed(moved.front()));
    // Another secret, or the same one in another file, is not.
    const std::vector<SecretFinding> other = guard.findings(SharedFile{"a.py", "aws = AKIAJ7Q2EXAMPLE00000\n", {}, true});
    QCOMPARE(other.size(), size_t(1));
    QVERIFY(!guard.is_allowed(other.front()));
    const std::vector<SecretFinding> elsewhere = guard.findings(SharedFile{"b.py", text, {}, true});
    QCOMPARE(elsewhere.size(), size_t(1));
    QVERIFY(!guard.is_allowed(elsewhere.front()));
}

QTEST_GUILESS_MAIN(TestSecretScanner)
#include "tst_secret_scanner.moc"
