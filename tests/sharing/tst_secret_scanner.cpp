#include "sharing/secret_guard.h"
#include "sharing/secret_scanner.h"

#include <QTest>

// Values in the forms the rules know, generated here (never real ones): random
// characters from a fixed seed, so that every run sees the same text.
namespace {

QByteArray random_chars(QByteArrayView alphabet, int count, quint32 seed)
{
    QByteArray text;
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        text.append(alphabet[(state >> 8) % quint32(alphabet.size())]);
    }
    return text;
}

const QByteArray UPPER_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const QByteArray ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const QByteArray BASE64 = ALNUM + "+/";
const QByteArray HEX = "0123456789abcdef";

QByteArray alnum(int count, quint32 seed = 1)
{
    return random_chars(ALNUM, count, seed);
}

const QByteArray AWS_ID = "AKIA" + random_chars(UPPER_DIGITS, 16, 2);
const QByteArray GITHUB = "ghp_" + alnum(36, 3);
const QByteArray JWT = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ." +
                       random_chars(ALNUM + "-_", 43, 6);
// The example on jwt.io, copied into many a README.
const QByteArray JWT_IO = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
                          "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
const QByteArray KEY_BODY = "MIIEow" + random_chars(BASE64, 58, 4) + "\n" + random_chars(BASE64, 64, 5) + "\n";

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
    void every_rule_has_a_row();
    void planted_secrets_are_found_wherever_they_sit_data();
    void planted_secrets_are_found_wherever_they_sit();
    void file_names_data();
    void file_names();
    void names_and_link_targets();
    void a_finding_stays_allowed_while_its_secret_stays();
    void every_finding_is_compared_with_the_allowed_ones();
    void a_file_of_tokens_is_bounded();

private:
    QSet<QString> _rules_found;
};

// One row or more that each rule finds, and a near miss or a look-alike beside it.
void TestSecretScanner::rules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("found"); // rule@line
    const auto at = [](const char* rule, int line = 1) { return QStringList{QStringLiteral("%1@%2").arg(QLatin1String(rule)).arg(line)}; };
    const QStringList none;

    // Private keys.
    const QStringList key = at("private key");
    QTest::newRow("RSA key block") << "-----BEGIN RSA PRIVATE KEY-----\n" + KEY_BODY << key;
    QTest::newRow("OpenSSH key block") << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n") << key;
    QTest::newRow("PKCS#8 key block, CR LF") << "-----BEGIN PRIVATE KEY-----\r\n" + KEY_BODY << key;
    QTest::newRow("encrypted key block with headers")
        << "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,3F17\n\n" + KEY_BODY << key;
    QTest::newRow("key block in a JSON string") << "{\"key\": \"-----BEGIN PRIVATE KEY-----\\n" + KEY_BODY.left(40) + "\"}" << key;
    QTest::newRow("indented key block in YAML") << "tls.key: |\n  -----BEGIN EC PRIVATE KEY-----\n  " + KEY_BODY << QStringList{QStringLiteral("private key@2")};
    QTest::newRow("PGP private key block") << "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\nlQOYBF" + KEY_BODY << key;
    QTest::newRow("SSH2 key (RFC 4716)") << "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"rsa-key\"\nP2/56wAAA" + KEY_BODY << key;
    QTest::newRow("PuTTY key file") << QByteArray("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: k\nPublic-Lines: 2\nAAAA\nPrivate-Lines: 1\nAAAA\n") << key;
    QTest::newRow("base64 of a PEM key (Kubernetes)")
        << "data:\n  tls.key: " + QByteArray("-----BEGIN RSA PRIVATE KEY-----\n" + KEY_BODY).toBase64() << at("private key", 2);
    QTest::newRow("base64 of a certificate")
        << "data:\n  tls.crt: " + QByteArray("-----BEGIN CERTIFICATE-----\n" + KEY_BODY).toBase64() << none;
    QTest::newRow("a key header as a constant")
        << QByteArray("HEADER = b\"-----BEGIN OPENSSH PRIVATE KEY-----\"\nif data.startswith(HEADER):\n") << none;
    QTest::newRow("public key block") << "-----BEGIN PUBLIC KEY-----\n" + KEY_BODY << none;
    QTest::newRow("certificate") << "-----BEGIN CERTIFICATE-----\n" + KEY_BODY << none;
    QTest::newRow("key block named in prose") << QByteArray("-----BEGIN is where\nPRIVATE KEY----- blocks start") << none;
    QTest::newRow("PuTTY named in prose") << QByteArray("A PuTTY-User-Key-File-2: header starts a .ppk file.") << none;

    // Tokens of a documented shape, each with a near miss.
    QTest::newRow("AWS access key id") << "aws_access_key_id = " + AWS_ID << at("AWS access key id");
    QTest::newRow("AWS id after a colon") << "key:" + AWS_ID + "," << at("AWS access key id");
    QTest::newRow("AWS's documented example id") << QByteArray("aws_access_key_id = AKIAIOSFODNN7EXAMPLE") << none;
    QTest::newRow("AWS-like but longer") << AWS_ID + "XX" << none;
    QTest::newRow("AWS-like inside a word") << "X" + AWS_ID << none;
    QTest::newRow("age secret key") << "AGE-SECRET-KEY-1" + random_chars(UPPER_DIGITS, 58, 6) << at("age secret key");
    QTest::newRow("age public key") << "age1" + random_chars("qpzry9x8gf2tvdw0s3jn54khce6mua7l", 58, 6) << none;
    QTest::newRow("Twitter bearer token")
        << "BEARER=AAAAAAAAAAAAAAAAAAAAA" + alnum(20, 7) + "%2B" + alnum(40, 8) << at("secret assigned to a name");
    QTest::newRow("a run of A in base64") << QByteArray("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=") << none;
    QTest::newRow("Firebase server key")
        << "\"key\": \"AAAA" + alnum(7, 9) + ":APA91b" + random_chars(ALNUM + "-_", 134, 10) + "\"" << at("Firebase server key");
    QTest::newRow("APA91b alone") << QByteArray("APA91b is how FCM keys continue") << none;
    QTest::newRow("GitHub token") << "token " + GITHUB << at("GitHub token");
    QTest::newRow("GitHub placeholder") << "token ghp_" + QByteArray(36, 'x') << none;
    QTest::newRow("GitHub token too short") << QByteArray("ghp_abc123") << none;
    QTest::newRow("GitHub fine-grained token") << "github_pat_11" + random_chars(ALNUM + "_", 80, 11) << at("GitHub token");
    QTest::newRow("GitLab token") << "glpat-" + alnum(20, 12) << at("GitLab token");
    QTest::newRow("GitLab prefix only") << QByteArray("glpat-short") << none;
    QTest::newRow("Grafana service account token") << "glsa_" + alnum(32, 13) + "_" + random_chars(HEX, 8, 13) << at("Grafana token");
    QTest::newRow("Grafana cloud token") << "glc_" + random_chars(BASE64, 60, 14) << at("Grafana token");
    QTest::newRow("Grafana-like, wrong shape") << "glsa_" + alnum(41, 13) << none;
    QTest::newRow("Slack bot token") << "SLACK=xoxb-123456789012-" + alnum(24, 15) << at("Slack token");
    QTest::newRow("Slack user token") << "xoxp-2048-1234567890-" + alnum(24, 16) << at("Slack token");
    QTest::newRow("Slack prefix only") << QByteArray("xoxp-") << none;
    QTest::newRow("Stripe live key") << "sk_live_" + alnum(24, 17) << at("Stripe live key");
    QTest::newRow("Stripe test key") << "sk_test_" + alnum(24, 17) << none;
    QTest::newRow("Stripe placeholder") << "sk_live_" + QByteArray(24, 'x') << none;
    QTest::newRow("OpenAI project key") << "key sk-proj-" + alnum(48, 18) << at("OpenAI API key");
    QTest::newRow("OpenAI prefix only") << QByteArray("sk-proj-example") << none;
    QTest::newRow("Anthropic key") << "sk-ant-api03-" + random_chars(ALNUM + "-_", 90, 19) << at("Anthropic API key");
    QTest::newRow("Anthropic prefix only") << QByteArray("sk-ant-api03") << none;
    QTest::newRow("npm token") << "//registry.npmjs.org/:_authToken=npm_" + alnum(36, 20) << at("npm token");
    QTest::newRow("npm-like but shorter") << "npm_" + alnum(24, 20) << none;
    QTest::newRow("PyPI token") << "password = pypi-AgEIcHlwaS5vcmc" + alnum(60, 21) << at("PyPI token");
    QTest::newRow("PyPI word") << QByteArray("pip install pypi-simple-index") << none;
    QTest::newRow("webhook secret") << "whsec_" + alnum(32, 22) << at("webhook secret");
    QTest::newRow("webhook prefix only") << QByteArray("whsec_test") << none;
    QTest::newRow("Alibaba access key id") << "\"LTAI" + alnum(20, 23) + "\"" << at("Alibaba Cloud access key id");
    QTest::newRow("LTAI in a word") << QByteArray("DEFAULTAIRSPEEDVELOCITYOFASWALLOW") << none;
    QTest::newRow("SendGrid key") << "SG." + random_chars(ALNUM + "-_", 22, 24) + "." + random_chars(ALNUM + "-_", 43, 25) << at("SendGrid API key");
    QTest::newRow("SendGrid-like, wrong shape") << "SG." + alnum(66, 24) << none;
    QTest::newRow("New Relic user key") << "NRAK-" + random_chars(UPPER_DIGITS, 27, 26) << at("New Relic API key");
    QTest::newRow("New Relic prefix only") << QByteArray("NRAK-SHORT") << none;
    QTest::newRow("Postman key") << "PMAK-" + random_chars(HEX, 24, 27) + "-" + random_chars(HEX, 34, 28) << at("Postman API key");
    QTest::newRow("Postman-like, wrong shape") << "PMAK-" + random_chars(HEX, 59, 27) << none;
    QTest::newRow("Doppler service token") << "DOPPLER=dp.st.prd." + alnum(43, 29) << none; // the environment's name comes first
    QTest::newRow("Doppler personal token") << "dp.pt." + alnum(43, 29) << at("Doppler token");
    QTest::newRow("Doppler-like but short") << QByteArray("dp.pt.abc") << none;
    QTest::newRow("Notion token") << "NOTION=ntn_" + alnum(46, 30) << at("Notion token");
    QTest::newRow("Notion integration secret") << "auth=\"secret_" + alnum(43, 31) + "\"" << at("Notion token");
    QTest::newRow("secret_ in a name") << QByteArray("client_secret_for_the_test_suite_of_this_program_here") << none;
    QTest::newRow("Mailgun key") << "auth=(\"api\", \"key-" + random_chars("0123456789abcdefghijklmnopqrstuvwxyz", 32, 32) + "\")" << at("Mailgun API key");
    QTest::newRow("key- in prose") << QByteArray("a key-value store keeps each key-value pair") << none;
    QTest::newRow("Vault token") << "VAULT_TOKEN=hvs." + random_chars(ALNUM + "_-", 90, 51) << at("Vault token");
    QTest::newRow("hvs. in prose") << QByteArray("hvs.example and hvs.short") << none;
    QTest::newRow("Hugging Face token") << "HF_TOKEN=hf_" + alnum(34, 52) << at("Hugging Face token");
    QTest::newRow("hf_ in a name") << QByteArray("hf_hub_download_file_from_the_hub") << none;
    QTest::newRow("DigitalOcean token") << "do_token = \"dop_v1_" + random_chars(HEX, 64, 53) + "\"" << at("DigitalOcean token");
    QTest::newRow("DigitalOcean-like, short") << "dop_v1_" + random_chars(HEX, 40, 53) << none;
    QTest::newRow("Databricks token") << "host_token: dapi" + random_chars(HEX, 32, 54) << at("Databricks token");
    QTest::newRow("dapi in a word") << QByteArray("dapi_version_of_the_library_in_use") << none;
    QTest::newRow("Shopify token") << "shpat_" + random_chars(HEX, 32, 55) << at("Shopify token");
    QTest::newRow("Shopify-like, not hex") << "shpat_" + QByteArray("zzzzzzzz") << none;
    QTest::newRow("Google OAuth client secret") << "\"client_secret\": \"GOCSPX-" + random_chars(ALNUM + "-_", 28, 56) + "\"" << at("Google OAuth client secret");
    QTest::newRow("GOCSPX- prefix only") << QByteArray("GOCSPX-abc") << none;
    QTest::newRow("Mapbox secret token") << "sk.eyJ1IjoiYWNtZSIsImEiOiJjbGV4YW1wbGUifQ." + random_chars(ALNUM + "-_", 22, 57) << at("Mapbox secret token");
    QTest::newRow("Mapbox public token") << "pk.eyJ1IjoiYWNtZSIsImEiOiJjbGV4YW1wbGUifQ." + random_chars(ALNUM + "-_", 22, 57) << none;
    QTest::newRow("Google API key") << "\"AIza" + random_chars(ALNUM + "-_", 35, 33) + "\"" << at("Google API key");
    QTest::newRow("Discord bot token")
        << "client.run('MTk4NjIyNDgzNDcxOTI1MjQ4." + alnum(6, 34) + "." + random_chars(ALNUM + "-_", 27, 35) + "')" << at("Discord bot token");
    QTest::newRow("Discord-like dotted names") << QByteArray("MTU_SIZE_OF_THE_INTERFACE_X.config.value_of_the_maximum_size") << none;
    QTest::newRow("Telegram bot token") << "TELEGRAM=123456789:AA" + random_chars(ALNUM + "-_", 33, 36) << at("Telegram bot token");
    QTest::newRow("time of day") << QByteArray("at 2024010112:30:00 the job ran") << none;
    QTest::newRow("JSON web token") << "jwt = " + JWT << at("JSON web token");
    QTest::newRow("jwt.io's example") << "jwt = " + JWT_IO << none;
    QTest::newRow("a list of names") << QByteArray("NAMES = {'ASAuthorizationPasswordRequest', 'ASAuthorizationProviderExtensionRequest'}") << none;
    QTest::newRow("HTML attributes") << QByteArray("<a href=\"#err_invalid_http_token\" id=\"err_invalid_http_token\">") << none;
    QTest::newRow("a class deriving") << QByteArray("struct FixIrreduciblePass : PassInfoMixin<FixIrreduciblePass> {") << none;
    QTest::newRow("RFC 5849 and 6750 examples") << QByteArray("oauth_token=\"ad180jjd733klru7\",\nAuthorization: Bearer h480djs93hd8") << none;
    QTest::newRow("URL password of one character") << QByteArray("// Prints https://a:b@xn--g6w251d/?abc#foo") << none;
    QTest::newRow("JWT header alone") << QByteArray("eyJhbGciOiJIUzI1NiJ9") << none;
    QTest::newRow("JWT after a JSON escape") << "\"a\\n" + JWT + "\"" << at("JSON web token");
    QTest::newRow("JWT-like inside a word") << "xeyJ" + JWT.mid(3) << none;

    // Token forms right after a letter or digit, as escapes put them there.
    QTest::newRow("GitHub token after \\n in JSON") << "{\"note\": \"first\\n" + GITHUB + "\"}" << at("GitHub token");
    QTest::newRow("GitHub token after %20 in a URL") << "https://example.com/?q=a%20" + GITHUB << at("GitHub token");
    QTest::newRow("AWS id after \\t") << "\"\\t" + AWS_ID + "\"" << at("AWS access key id");
    QTest::newRow("AWS id after %0A") << "x=1%0A" + AWS_ID << at("AWS access key id");

    // URLs, webhooks and commands that carry a password.
    const QByteArray password = alnum(14, 37);
    QTest::newRow("database URL") << "DATABASE_URL=postgres://app:" + password + "@db.internal/app" << at("URL with a password");
    QTest::newRow("git remote") << "[remote \"origin\"]\n\turl = https://bob:" + password + "@github.com/x.git" << at("URL with a password", 2);
    QTest::newRow("Redis URL without a user") << "redis://:" + password + "@cache:6379/0" << at("URL with a password");
    QTest::newRow("random password on localhost") << "postgres://app:" + password + "@localhost/app" << at("URL with a password");
    QTest::newRow("URL with a user only") << QByteArray("https://user@host/x") << none;
    QTest::newRow("URL with a port") << QByteArray("http://localhost:8080/path?a=b@c") << none;
    QTest::newRow("URL with a placeholder") << QByteArray("postgres://user:${DB_PASSWORD}@host/db") << none;
    QTest::newRow("URL with a placeholder word") << QByteArray("postgres://user:pass@host/db") << none;
    QTest::newRow("example host") << QByteArray("see https://user:secretive@sub.example.com/path") << none;
    QTest::newRow("example host, short") << QByteArray("http://abc:xyz@example.org/") << none;
    QTest::newRow("localhost") << QByteArray("postgres:postgres@localhost and postgresql://user:password@localhost/db") << none;
    QTest::newRow("user named user, escaped password") << QByteArray("https://user:he%2F%2Fo@pypi.company.com/simple") << none;
    QTest::newRow("user named user, random password") << "https://user:" + password + "@pypi.company.com/simple" << at("URL with a password");
    QTest::newRow("a .test host") << QByteArray("amqp://guest:rabbitmq@broker.test:5672/") << none;
    QTest::newRow("CVS root") << QByteArray("cvs -d :pserver:anoncvs@cvs.example.org:/cvsroot\ncvs://:pserver:anoncvs@anoncvs.gnu.org/x") << none;
    QTest::newRow("Slack webhook")
        << "https://hooks.slack.com/services/T" + random_chars(UPPER_DIGITS, 8, 38) + "/B" + random_chars(UPPER_DIGITS, 10, 39) + "/" + alnum(24, 40)
        << at("Slack webhook");
    QTest::newRow("Slack webhook placeholder") << QByteArray("https://hooks.slack.com/services/TXXXXXXXX/BXXXXXXXX/XXXXXXXXXXXXXXXXXXXXXXXX") << none;
    QTest::newRow("Discord webhook")
        << "url: https://discord.com/api/webhooks/112233445566778899/" + random_chars(ALNUM + "-_", 68, 41) << at("Discord webhook");
    QTest::newRow("curl -u") << "curl -u admin:" + password + " https://api.internal/x" << at("password on a command line");
    QTest::newRow("curl --user, quoted") << "curl --user 'deploy:" + password + "' $URL" << at("password on a command line");
    QTest::newRow("curl -u placeholder") << QByteArray("curl -u user:password https://api.internal/x\ncurl -u $USER:$PASS x") << none;
    QTest::newRow("Bearer header") << "curl -H \"Authorization: Bearer " + alnum(40, 42) + "\" https://api" << at("credentials in an Authorization header");
    QTest::newRow("Basic header") << "Authorization: Basic " + QByteArray("deploy:" + password).toBase64() << at("credentials in an Authorization header");
    QTest::newRow("Bearer placeholder") << QByteArray("headers = {\"Authorization\": \"Bearer ${TOKEN}\"}\nAuthorization: Bearer <token>") << none;
    QTest::newRow("RFC 6749 example") << QByteArray("Authorization: Basic czZCaGRSa3F0Mzo3RmpmcDBaQnIxS3REUmJuZlZkbUl3\n"
                                                    "access_token=2YotnFZFEjr1zCsicMWpAA&token_type=example") << none;
    QTest::newRow("a query string") << QByteArray("GET /authorize?response_type=token&redirect_uri=https%3A%2F%2Fclient%2Eexample%2Ecom%2Fcb") << none;

    // Random values assigned to names that say they are secrets.
    const QStringList assigned = at("secret assigned to a name");
    const QByteArray value = alnum(20, 43);
    QTest::newRow("password in quotes") << QByteArray("password = \"Xk9#mQ2$vL7pR4wZ\"") << assigned;
    QTest::newRow("api_key in YAML") << "api_key: " + random_chars(HEX, 24, 44) << assigned;
    QTest::newRow("client_secret in .env") << "CLIENT_SECRET=" + value << assigned;
    QTest::newRow("token with :=") << "authToken := \"" + value + "\"" << assigned;
    QTest::newRow("secret with =>") << "'secret' => '" + value + "'" << assigned;
    QTest::newRow("JSON") << "{\"apiKey\": \"" + value + "\"}" << assigned;
    QTest::newRow("Flask config") << "app.config['SECRET_KEY'] = '" + value + "'" << assigned;
    QTest::newRow("C array") << "static const char kApiSecret[] = \"" + value + "\";" << assigned;
    QTest::newRow("TypeScript typed") << "const apiSecret: string = \"" + value + "\";" << assigned;
    QTest::newRow("Rust typed") << "const API_TOKEN: &str = \"" + value + "\";" << assigned;
    QTest::newRow("Go typed") << "var apiSecret string = \"" + value + "\"" << assigned;
    QTest::newRow("Kotlin typed") << "private val clientSecret: String = \"" + value + "\"" << assigned;
    QTest::newRow("PHP define") << "define('DB_PASSWORD', '" + value + "');" << assigned;
    QTest::newRow("XML element") << "<settings>\n  <password>" + value + "</password>\n</settings>" << at("secret assigned to a name", 2);
    QTest::newRow("notebook source") << "\"source\": [\"API_KEY = \\\"" + value + "\\\"\\n\"]" << assigned;
    QTest::newRow("Ansible") << "ansible_become_pass: " + alnum(16, 45) << assigned;
    QTest::newRow("signing key") << "SIGNING_KEY=" + value << assigned;
    QTest::newRow("Django key with ( ) =") << QByteArray("SECRET_KEY = 'django-insecure-)k3$l(=x9#v2@q8w!z7^m%r4&t1y6u5'") << assigned;
    QTest::newRow("Docker auth") << "{\"auths\": {\"r.io\": {\"auth\": \"" + QByteArray("bot:" + password).toBase64() + "\"}}}" << assigned;
    QTest::newRow("WireGuard") << "[Interface]\nPrivateKey = " + random_chars(BASE64, 43, 46) + "=" << at("secret assigned to a name", 2);
    QTest::newRow("Azure storage") << "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + random_chars(BASE64, 86, 47) + "==;" << assigned;
    QTest::newRow("New Relic license key") << "license_key: " + random_chars(HEX, 36, 48) + "NRAL" << assigned;
    QTest::newRow("random bare password") << "POSTGRES_PASSWORD: " + random_chars("abcdefghijklmnopqrstuvwxyz0123456789", 20, 49) << assigned;
    QTest::newRow("random bare letters") << QByteArray("DB_PASSWORD=hQxTrmPqLaZvBNdwKefY") << assigned;
    QTest::newRow("password placeholder") << QByteArray("password = \"your-password-here\"") << none;
    QTest::newRow("password from the environment") << QByteArray("password = os.environ['DB_PASSWORD']") << none;
    QTest::newRow("token as a name") << QByteArray("token = next_token_from_stream(input)") << none;
    QTest::newRow("short password") << QByteArray("password=hunter2") << none;
    QTest::newRow("comparison") << "if (token == \"" + value + "\")" << none;
    QTest::newRow("random value under another name") << "checksum = \"" + value + "\"" << none;
    QTest::newRow("a call") << QByteArray("const token = utils_1.getToken()") << none;
    QTest::newRow("a call after a member access")
        << QByteArray("private_key = ed25519.Ed25519PrivateKey.from_private_bytes(secret)") << none;
    QTest::newRow("a member access") << QByteArray("api_token: settings.authToken2Value;") << none;
    QTest::newRow("a name") << QByteArray("accessToken = currentSessionToken2;") << none;
    QTest::newRow("a prose sentence") << QByteArray("password = \"Use at least 12 characters\"") << none;
    QTest::newRow("a hash under another name") << "sha256: " + random_chars(HEX, 64, 50) << none;
    QTest::newRow("ordinary code")
        << QByteArray("std::string name = compute_name(42);\nint x = 3; // --- notes ---\n") << none;
}

void TestSecretScanner::rules()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, found);
    const std::vector<SecretFinding> findings = SecretScanner::scan("src/config.txt", text);
    QCOMPARE(rules_of(findings), found);
    for (const SecretFinding& finding : findings)
        _rules_found.insert(finding.rule);
    for (const SecretFinding& finding : findings)
        QCOMPARE(finding.path, QStringLiteral("src/config.txt"));
}

// A rule added to the table without a row that finds something is untested.
void TestSecretScanner::every_rule_has_a_row()
{
    if (_rules_found.isEmpty())
        QSKIP("runs after rules()");
    for (const QString& rule : SecretScanner::rule_names())
        QVERIFY2(_rules_found.contains(rule), qPrintable(rule));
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
        {"AWS", AWS_ID}, {"GitHub", GITHUB}, {"JWT", JWT}, {"key", "-----BEGIN RSA PRIVATE KEY-----\n" + KEY_BODY},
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
    const std::vector<SecretFinding> other = guard.findings(SharedFile{"a.py", "aws = AKIA" + random_chars(UPPER_DIGITS, 16, 99) + "\n", {}, true});
    QCOMPARE(other.size(), size_t(1));
    QVERIFY(!guard.is_allowed(other.front()));
    const std::vector<SecretFinding> elsewhere = guard.findings(SharedFile{"b.py", text, {}, true});
    QCOMPARE(elsewhere.size(), size_t(1));
    QVERIFY(!guard.is_allowed(elsewhere.front()));
}

// A new secret among many allowed ones is still a finding that is not allowed,
// however many came before it.
void TestSecretScanner::every_finding_is_compared_with_the_allowed_ones()
{
    QByteArray text;
    for (quint32 i = 0; i < 120; ++i)
        text += "token_" + QByteArray::number(i) + " = ghp_" + alnum(36, 1000 + i) + "\n";
    SecretGuard guard;
    const std::vector<SecretFinding> allowed = guard.findings(SharedFile{"tokens.txt", text, {}, true});
    QCOMPARE(allowed.size(), size_t(120));
    guard.allow(allowed);
    const QByteArray added = text + "late = ghp_" + alnum(36, 5000) + "\n";
    const std::vector<SecretFinding> found = guard.findings(SharedFile{"tokens.txt", added, {}, true});
    QCOMPARE(found.size(), size_t(121));
    std::vector<int> not_allowed;
    for (const SecretFinding& finding : found) {
        if (!guard.is_allowed(finding))
            not_allowed.push_back(finding.line);
    }
    QCOMPARE(not_allowed, std::vector<int>{121});
}

// Past 10,000 findings the rest of the file is one finding, allowed only while that
// rest stays as it was.
void TestSecretScanner::a_file_of_tokens_is_bounded()
{
    QByteArray text;
    for (quint32 i = 0; i < 10'050; ++i)
        text += "ghp_" + alnum(36, i) + "\n";
    SecretGuard guard;
    const std::vector<SecretFinding> findings = guard.findings(SharedFile{"many.txt", text, {}, true});
    QCOMPARE(findings.size(), size_t(10'001));
    QCOMPARE(findings.back().rule, QStringLiteral("more likely secrets than can be compared"));
    QCOMPARE(findings.back().line, 10'000);
    guard.allow(findings);
    // Another token at the end changes the rest: not allowed.
    const std::vector<SecretFinding> more = guard.findings(SharedFile{"many.txt", text + "ghp_" + alnum(36, 77777), {}, true});
    QVERIFY(!guard.is_allowed(more.back()));
    QVERIFY(guard.is_allowed(more.front()));
}

QTEST_GUILESS_MAIN(TestSecretScanner)
#include "tst_secret_scanner.moc"
