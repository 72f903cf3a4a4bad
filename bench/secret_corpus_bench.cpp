// How much of what people leak the secret scanner finds, and how quiet it stays on
// files that only look like secrets.
//   secret_corpus_bench [--list] [FOLDER...]
// 1. A generated corpus, for seeds 1 and 2: one file for each kind of secret (a
//    random value of that kind's documented shape, in a file of the kind it is kept
//    in: .env, YAML, JSON, shell, Python, JS, Go, Rust, C++, PHP, XML, compose files,
//    Kubernetes Secrets, .npmrc, .pypirc, notebooks ...), and look-alike files
//    (hashes, UUIDs, lockfiles, public keys, minified code, placeholders, documents
//    that explain token forms). Recall: the share of secret files with a finding on
//    the secret's line. False findings: findings in the look-alike files.
// 2. Each FOLDER (real code and documentation, e.g. /usr/share/doc /usr/lib/python3):
//    text files scanned, findings, files with findings, and the scan's speed; with
//    --list, every finding (path, line, rule) to be judged by hand.
#include "sharing/secret_scanner.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

const QByteArray UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const QByteArray LOWER = "abcdefghijklmnopqrstuvwxyz";
const QByteArray DIGITS = "0123456789";
const QByteArray ALNUM = UPPER + LOWER + DIGITS;
const QByteArray BASE64 = ALNUM + "+/";
const QByteArray URL_SAFE = ALNUM + "-_";
const QByteArray HEX = "0123456789abcdef";

class Generator
{
public:
    explicit Generator(unsigned seed) : _engine(seed) {}

    QByteArray chars(const QByteArray& alphabet, int count)
    {
        QByteArray text;
        std::uniform_int_distribution<int> pick(0, int(alphabet.size()) - 1);
        for (int i = 0; i < count; ++i)
            text.append(alphabet[pick(_engine)]);
        return text;
    }
    QByteArray alnum(int count) { return chars(ALNUM, count); }
    QByteArray hex(int count) { return chars(HEX, count); }
    QByteArray digits(int count) { return chars(DIGITS, count); }
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_engine); }
    template <class T>
    const T& one_of(const std::vector<T>& items)
    {
        return items[std::size_t(number(0, int(items.size()) - 1))];
    }
    QByteArray pem(const char* kind)
    {
        QByteArray body;
        for (int line = 0; line < 6; ++line)
            body += chars(BASE64, 64) + "\n";
        return QByteArray("-----BEGIN ") + kind + "-----\n" + body + "-----END " + kind + "-----\n";
    }
    QByteArray uuid() { return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12); }

private:
    std::mt19937 _engine;
};

// One file: its path, its text, and the line the secret is on (0 for look-alikes).
struct Sample
{
    QByteArray kind;
    QByteArray path;
    QByteArray text;
    int line = 0;
};

// A value in one of the files people keep such values in, under `name`.
Sample in_context(Generator& g, const QByteArray& kind, const QByteArray& name, const QByteArray& value)
{
    const QByteArray lower_name = name.toLower();
    const std::vector<std::function<Sample()>> contexts = {
        [&] { return Sample{kind, "config/settings.env.local.txt", "# local settings\nDEBUG=false\nPORT=8080\n" + name + "=" + value + "\nLOG_LEVEL=info\n", 4}; },
        [&] { return Sample{kind, "config/app.yaml", "app:\n  name: shop\n  port: 8080\n  " + lower_name + ": \"" + value + "\"\n  workers: 4\n", 4}; },
        [&] { return Sample{kind, "config/app.json", "{\n  \"name\": \"shop\",\n  \"port\": 8080,\n  \"" + lower_name + "\": \"" + value + "\",\n  \"debug\": false\n}\n", 4}; },
        [&] { return Sample{kind, "scripts/deploy.sh", "#!/bin/sh\nset -e\ncd \"$(dirname \"$0\")\"\nexport " + name + "=\"" + value + "\"\n./run --prod\n", 4}; },
        [&] { return Sample{kind, "app/settings.py", "import os\n\nDEBUG = False\n" + name + " = \"" + value + "\"\nALLOWED_HOSTS = [\"*\"]\n", 4}; },
        [&] { return Sample{kind, "src/config.js", "'use strict';\n\nmodule.exports = {\n  port: 8080,\n  " + lower_name + ": '" + value + "',\n};\n", 5}; },
        [&] { return Sample{kind, "internal/config/config.go", "package config\n\nconst (\n\tPort = 8080\n\t" + name + " = \"" + value + "\"\n)\n", 5}; },
        [&] { return Sample{kind, "src/config.rs", "pub const PORT: u16 = 8080;\n\npub const " + name + ": &str = \"" + value + "\";\n", 3}; },
        [&] { return Sample{kind, "src/config.cpp", "#include \"config.h\"\n\nnamespace config {\nconst char* const " + name + " = \"" + value + "\";\n}\n", 4}; },
        [&] { return Sample{kind, "config/app.php", "<?php\n\nreturn [\n    'debug' => false,\n    '" + lower_name + "' => '" + value + "',\n];\n", 5}; },
        [&] { return Sample{kind, "config/app.xml", "<?xml version=\"1.0\"?>\n<config>\n  <port>8080</port>\n  <" + name + ">" + value + "</" + name + ">\n</config>\n", 4}; },
        [&] { return Sample{kind, "docker-compose.yml", "services:\n  app:\n    image: shop:1.4\n    environment:\n      " + name + ": " + value + "\n      PORT: \"8080\"\n", 5}; },
        [&] { return Sample{kind, "k8s/secret.yaml", "apiVersion: v1\nkind: Secret\nmetadata:\n  name: app\ntype: Opaque\nstringData:\n  " + lower_name + ": \"" + value + "\"\n", 7}; },
        [&] { return Sample{kind, "notebooks/explore.ipynb", "{\n \"cells\": [\n  {\n   \"cell_type\": \"code\",\n   \"source\": [\n    \"import client\\n\",\n    \"" + name + " = \\\"" + value + "\\\"\\n\",\n    \"c = client.connect()\"\n   ]\n  }\n ]\n}\n", 7}; },
    };
    (void)g;
    return g.one_of(contexts)();
}

// The kinds of secrets, each a sample made from a generator.
std::vector<std::pair<QByteArray, std::function<Sample(Generator&)>>> secret_kinds()
{
    using G = Generator;
    std::vector<std::pair<QByteArray, std::function<Sample(Generator&)>>> kinds;
    const auto token = [&](const char* kind, const char* name, std::function<QByteArray(G&)> value) {
        kinds.emplace_back(kind, [kind, name, value](G& g) { return in_context(g, kind, name, value(g)); });
    };
    const auto file = [&](const char* kind, std::function<Sample(G&)> make) { kinds.emplace_back(kind, make); };

    // Tokens of a documented shape.
    token("AWS access key id", "AWS_ACCESS_KEY_ID", [](G& g) { return "AKIA" + g.chars(UPPER + "234567", 16); });
    token("AWS session key id", "AWS_ACCESS_KEY_ID", [](G& g) { return "ASIA" + g.chars(UPPER + "234567", 16); });
    token("AWS secret access key", "AWS_SECRET_ACCESS_KEY", [](G& g) { return g.chars(BASE64, 40); });
    token("Google API key", "MAPS_KEY", [](G& g) { return "AIza" + g.chars(URL_SAFE, 35); });
    token("Google OAuth client secret", "CLIENT_SECRET", [](G& g) { return "GOCSPX-" + g.chars(URL_SAFE, 28); });
    token("Azure client secret", "AZURE_CLIENT_SECRET", [](G& g) { return g.chars(ALNUM + "~._-", 3) + "8Q~" + g.chars(ALNUM + "~._-", 34); });
    token("Alibaba access key id", "ALIBABA_KEY_ID", [](G& g) { return "LTAI" + g.alnum(20); });
    token("Alibaba access key secret", "ALIBABA_CLOUD_ACCESS_KEY_SECRET", [](G& g) { return g.alnum(30); });
    token("GitHub personal token", "GH_TOKEN", [](G& g) { return "ghp_" + g.alnum(36); });
    token("GitHub OAuth token", "GITHUB_AUTH", [](G& g) { return "gho_" + g.alnum(36); });
    token("GitHub fine-grained token", "GITHUB_PAT", [](G& g) { return "github_pat_11" + g.chars(ALNUM, 20) + "_" + g.alnum(59); });
    token("GitLab token", "GITLAB", [](G& g) { return "glpat-" + g.chars(URL_SAFE, 20); });
    token("Slack bot token", "SLACK_BOT", [](G& g) { return "xoxb-" + g.digits(12) + "-" + g.digits(13) + "-" + g.alnum(24); });
    token("Slack user token", "SLACK_USER", [](G& g) { return "xoxp-" + g.digits(12) + "-" + g.digits(12) + "-" + g.digits(13) + "-" + g.hex(32); });
    token("Slack webhook", "SLACK_HOOK", [](G& g) { return "https://hooks.slack.com/services/T" + g.chars(UPPER + DIGITS, 8) + "/B" + g.chars(UPPER + DIGITS, 10) + "/" + g.alnum(24); });
    token("Discord webhook", "DISCORD_HOOK", [](G& g) { return "https://discord.com/api/webhooks/" + g.digits(18) + "/" + g.chars(URL_SAFE, 68); });
    token("Discord bot token", "DISCORD", [](G& g) { return QByteArray("1" + g.digits(17)).toBase64().replace("=", "") + "." + g.chars(URL_SAFE, 6) + "." + g.chars(URL_SAFE, 27); });
    token("Telegram bot token", "TELEGRAM_BOT", [](G& g) { return g.digits(9) + ":AA" + g.chars(URL_SAFE, 33); });
    token("Stripe secret key", "STRIPE", [](G& g) { return "sk_live_" + g.alnum(24); });
    token("Stripe restricted key", "STRIPE_RESTRICTED", [](G& g) { return "rk_live_" + g.alnum(24); });
    token("Stripe webhook secret", "STRIPE_WEBHOOK", [](G& g) { return "whsec_" + g.alnum(32); });
    token("OpenAI key", "OPENAI", [](G& g) { return "sk-proj-" + g.chars(URL_SAFE, 48) + "T3BlbkFJ" + g.chars(URL_SAFE, 48); });
    token("Anthropic key", "ANTHROPIC", [](G& g) { return "sk-ant-api03-" + g.chars(URL_SAFE, 93) + "AA"; });
    token("npm token", "NPM", [](G& g) { return "npm_" + g.alnum(36); });
    token("PyPI token", "PYPI", [](G& g) { return "pypi-AgEIcHlwaS5vcmc" + g.chars(URL_SAFE, 70); });
    token("SendGrid key", "SENDGRID", [](G& g) { return "SG." + g.chars(URL_SAFE, 22) + "." + g.chars(URL_SAFE, 43); });
    token("Mailgun key", "MAILGUN", [](G& g) { return "key-" + g.chars(LOWER + DIGITS, 32); });
    token("New Relic user key", "NEW_RELIC", [](G& g) { return "NRAK-" + g.chars(UPPER + DIGITS, 27); });
    token("New Relic license key", "NEW_RELIC_LICENSE_KEY", [](G& g) { return g.hex(36) + "NRAL"; });
    token("Firebase server key", "FCM", [](G& g) { return "AAAA" + g.alnum(7) + ":APA91b" + g.chars(URL_SAFE, 134); });
    token("Notion token", "NOTION", [](G& g) { return "ntn_" + g.digits(11) + g.alnum(35); });
    token("Notion secret", "NOTION_INTEGRATION", [](G& g) { return "secret_" + g.alnum(43); });
    token("Postman key", "POSTMAN", [](G& g) { return "PMAK-" + g.hex(24) + "-" + g.hex(34); });
    token("Grafana service account token", "GRAFANA", [](G& g) { return "glsa_" + g.alnum(32) + "_" + g.hex(8); });
    token("Grafana cloud token", "GRAFANA_CLOUD", [](G& g) { return "glc_" + g.chars(BASE64, 80); });
    token("Doppler token", "DOPPLER", [](G& g) { return "dp.pt." + g.alnum(43); });
    token("Twitter bearer token", "TWITTER_BEARER", [](G& g) { return "AAAAAAAAAAAAAAAAAAAAA" + g.alnum(20) + "%2B" + g.alnum(10) + "%3D" + g.alnum(40); });
    token("JSON web token", "SESSION", [](G& g) { return "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOi" + g.chars(URL_SAFE, 40) + "." + g.chars(URL_SAFE, 43); });
    token("age secret key", "AGE_KEY", [](G& g) { return "AGE-SECRET-KEY-1" + g.chars(UPPER + "234567", 58); });
    token("Vault token", "VAULT", [](G& g) { return "hvs." + g.chars(URL_SAFE, 90); });
    token("Hugging Face token", "HF", [](G& g) { return "hf_" + g.alnum(34); });
    token("DigitalOcean token", "DO", [](G& g) { return "dop_v1_" + g.hex(64); });
    token("Databricks token", "DATABRICKS", [](G& g) { return "dapi" + g.hex(32); });
    token("Shopify token", "SHOPIFY", [](G& g) { return "shpat_" + g.hex(32); });
    token("Mapbox secret token", "MAPBOX", [](G& g) { return "sk.eyJ1Ijoi" + g.alnum(12) + "IiwiYSI6I" + g.alnum(24) + "." + g.chars(URL_SAFE, 22); });
    // Random values under names that say what they are.
    token("Heroku API key", "HEROKU_API_KEY", [](G& g) { return g.uuid(); });
    token("Twilio auth token", "TWILIO_AUTH_TOKEN", [](G& g) { return g.hex(32); });
    token("Facebook app secret", "FACEBOOK_APP_SECRET", [](G& g) { return g.hex(32); });
    token("Cloudflare API token", "CLOUDFLARE_API_TOKEN", [](G& g) { return g.chars(URL_SAFE, 40); });
    token("Datadog API key", "DD_API_KEY", [](G& g) { return g.hex(32); });
    token("Algolia admin key", "ALGOLIA_ADMIN_API_KEY", [](G& g) { return g.hex(32); });
    token("JWT signing secret", "JWT_SECRET", [](G& g) { return g.alnum(48); });
    token("session secret", "SESSION_SECRET", [](G& g) { return g.chars(BASE64, 44); });
    token("database password", "DB_PASSWORD", [](G& g) { return g.alnum(20); });
    token("MySQL root password", "MYSQL_ROOT_PASSWORD", [](G& g) { return g.chars(ALNUM + "!#%^*", 18); });
    token("Redis password", "REDIS_PASSWORD", [](G& g) { return g.alnum(32); });
    token("SMTP password", "SMTP_PASSWORD", [](G& g) { return g.chars(ALNUM + "!@#", 16); });
    token("encryption key", "ENCRYPTION_KEY", [](G& g) { return g.chars(BASE64, 43) + "="; });
    token("signing key", "SIGNING_KEY", [](G& g) { return g.hex(64); });
    token("master key", "MASTER_KEY", [](G& g) { return g.hex(32); });
    token("Rails secret_key_base", "SECRET_KEY_BASE", [](G& g) { return g.hex(128); });
    token("Laravel APP_KEY", "APP_KEY", [](G& g) { return "base64:" + g.chars(BASE64, 43) + "="; });
    token("webhook signing secret", "WEBHOOK_SECRET", [](G& g) { return g.alnum(40); });
    token("OAuth client secret", "OAUTH_CLIENT_SECRET", [](G& g) { return g.chars(URL_SAFE, 40); });
    token("generic API key", "API_KEY", [](G& g) { return g.alnum(32); });
    token("generic access token", "ACCESS_TOKEN", [](G& g) { return g.alnum(40); });
    token("generic private token", "PRIVATE_TOKEN", [](G& g) { return g.alnum(24); });
    token("passphrase", "KEY_PASSPHRASE", [](G& g) { return g.chars(ALNUM + "-", 24); });

    // Keys.
    const auto pem_file = [&](const char* kind, const char* pem_kind, const char* path) {
        file(kind, [kind, pem_kind, path](G& g) { return Sample{kind, path, g.pem(pem_kind), 1}; });
    };
    pem_file("RSA private key", "RSA PRIVATE KEY", "deploy/server.key");
    pem_file("EC private key", "EC PRIVATE KEY", "certs/ec.pem");
    pem_file("PKCS#8 private key", "PRIVATE KEY", "certs/tls.key");
    pem_file("encrypted private key", "ENCRYPTED PRIVATE KEY", "certs/enc.pem");
    pem_file("OpenSSH private key", "OPENSSH PRIVATE KEY", "deploy/deploy_key");
    file("PGP private key", [](G& g) {
        return Sample{"PGP private key", "keys/signing.asc", "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\nlQdGBF" + g.chars(BASE64, 58) + "\n" + g.chars(BASE64, 64) + "\n-----END PGP PRIVATE KEY BLOCK-----\n", 1};
    });
    file("PuTTY key", [](G& g) {
        return Sample{"PuTTY key", "keys/server.ppk.txt", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: deploy\nPublic-Lines: 2\nAAAAC3NzaC1lZDI1NTE5" + g.chars(BASE64, 48) + "\n" + g.chars(BASE64, 20) + "\nPrivate-Lines: 1\nAAAAI" + g.chars(BASE64, 42) + "\nPrivate-MAC: " + g.hex(64) + "\n", 1};
    });
    file("SSH2 private key", [](G& g) {
        return Sample{"SSH2 private key", "keys/ssh2.key", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"rsa-key-20240101\"\nP2/56wAAA" + g.chars(BASE64, 60) + "\n" + g.chars(BASE64, 70) + "\n---- END SSH2 ENCRYPTED PRIVATE KEY ----\n", 1};
    });
    file("WireGuard private key", [](G& g) {
        return Sample{"WireGuard private key", "vpn/wg0.conf", "[Interface]\nAddress = 10.0.0.1/24\nPrivateKey = " + g.chars(BASE64, 43) + "=\nListenPort = 51820\n", 3};
    });
    file("PEM in a Kubernetes Secret", [](G& g) {
        return Sample{"PEM in a Kubernetes Secret", "k8s/tls.yaml", "apiVersion: v1\nkind: Secret\ntype: kubernetes.io/tls\ndata:\n  tls.crt: " + g.chars(BASE64, 80) + "\n  tls.key: " + g.pem("RSA PRIVATE KEY").toBase64() + "\n", 6};
    });
    file("service account JSON", [](G& g) {
        QByteArray key = g.pem("PRIVATE KEY");
        key.replace("\n", "\\n");
        return Sample{"service account JSON", "gcp/service-account.json", "{\n  \"type\": \"service_account\",\n  \"project_id\": \"shop-prod\",\n  \"private_key_id\": \"" + g.hex(40) + "\",\n  \"private_key\": \"" + key + "\",\n  \"client_email\": \"app@shop-prod.iam.gserviceaccount.com\"\n}\n", 5};
    });

    // URLs, headers and commands.
    file("PostgreSQL URL", [](G& g) { return Sample{"PostgreSQL URL", "config/database.yml", "production:\n  url: postgres://shop:" + g.alnum(18) + "@db.internal:5432/shop\n", 2}; });
    file("MySQL URL", [](G& g) { return Sample{"MySQL URL", ".github/ci.env.txt", "MYSQL=mysql://root:" + g.alnum(16) + "@127.0.0.1:3306/test\n", 1}; });
    file("MongoDB URL", [](G& g) { return Sample{"MongoDB URL", "src/db.ts", "import mongoose from 'mongoose';\nawait mongoose.connect('mongodb+srv://app:" + g.alnum(16) + "@cluster0.ab1cd.mongodb.net/shop');\n", 2}; });
    file("Redis URL", [](G& g) { return Sample{"Redis URL", "config/cache.py", "CACHE_URL = 'redis://:" + g.alnum(24) + "@cache.internal:6379/0'\n", 1}; });
    file("AMQP URL", [](G& g) { return Sample{"AMQP URL", "config/queue.ini", "[queue]\nurl = amqp://worker:" + g.alnum(20) + "@mq.internal:5672/\n", 2}; });
    file("git remote with a password", [](G& g) { return Sample{"git remote with a password", "repo.git.config", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://deploy:" + g.alnum(20) + "@git.internal/shop.git\n", 4}; });
    file("JDBC URL", [](G& g) { return Sample{"JDBC URL", "src/main/resources/application.properties", "spring.datasource.url=jdbc:mysql://db:3306/shop?user=shop&password=" + g.alnum(18) + "&useSSL=true\n", 1}; });
    file("SQL Server connection string", [](G& g) { return Sample{"SQL Server connection string", "appsettings.json", "{\n  \"ConnectionStrings\": {\n    \"Default\": \"Server=db;Database=shop;User Id=sa;Password=" + g.alnum(18) + ";\"\n  }\n}\n", 3}; });
    file("Spring password", [](G& g) { return Sample{"Spring password", "src/main/resources/application-prod.properties", "spring.datasource.username=shop\nspring.datasource.password=" + g.alnum(20) + "\n", 2}; });
    file("Bearer header in curl", [](G& g) { return Sample{"Bearer header in curl", "scripts/call.sh", "#!/bin/sh\ncurl -s -H \"Authorization: Bearer " + g.alnum(40) + "\" https://api.internal/v1/orders\n", 2}; });
    file("Bearer header in code", [](G& g) { return Sample{"Bearer header in code", "src/api.js", "const headers = {\n  'Content-Type': 'application/json',\n  Authorization: 'Bearer " + g.chars(URL_SAFE, 48) + "',\n};\n", 3}; });
    file("Basic header", [](G& g) { return Sample{"Basic header", "tests/http/orders.http", "GET https://api.internal/orders\nAuthorization: Basic " + QByteArray("admin:" + g.alnum(14)).toBase64() + "\n", 2}; });
    file("curl -u", [](G& g) { return Sample{"curl -u", "docs/runbook.sh", "# fetch the report\ncurl -u admin:" + g.alnum(16) + " https://jenkins.internal/job/report\n", 2}; });
    file("Docker config auth", [](G& g) { return Sample{"Docker config auth", "ci/docker-config.json", "{\n  \"auths\": {\n    \"registry.internal\": {\n      \"auth\": \"" + QByteArray("ci:" + g.alnum(20)).toBase64() + "\"\n    }\n  }\n}\n", 4}; });
    file(".npmrc token", [](G& g) { return Sample{".npmrc token", "web/.npmrc", "registry=https://registry.npmjs.org/\n//registry.npmjs.org/:_authToken=" + g.chars(HEX, 8) + "-" + g.hex(4) + "-" + g.hex(4) + "-" + g.hex(4) + "-" + g.hex(12) + "\n", 2}; });
    file(".npmrc _auth", [](G& g) { return Sample{".npmrc _auth", "pkg/.npmrc", "registry=https://npm.internal/\n_auth=" + QByteArray("ci:" + g.alnum(18)).toBase64() + "\nalways-auth=true\n", 2}; });
    file(".pypirc password", [](G& g) { return Sample{".pypirc password", "release/.pypirc", "[distutils]\nindex-servers = internal\n\n[internal]\nrepository = https://pypi.internal/\nusername = ci\npassword = " + g.alnum(22) + "\n", 7}; });
    file(".netrc password", [](G& g) { return Sample{".netrc password", "home/.netrc", "machine api.internal\n  login ci\n  password " + g.alnum(20) + "\n", 3}; });

    // Assignment forms.
    file("Django SECRET_KEY", [](G& g) { return Sample{"Django SECRET_KEY", "shop/settings.py", "from pathlib import Path\n\nSECRET_KEY = 'django-insecure-" + g.chars(LOWER + DIGITS + "!@#$%^&*(-_=+)", 50) + "'\nDEBUG = False\n", 3}; });
    file("Flask SECRET_KEY", [](G& g) { return Sample{"Flask SECRET_KEY", "app/__init__.py", "from flask import Flask\n\napp = Flask(__name__)\napp.config['SECRET_KEY'] = '" + g.hex(32) + "'\n", 4}; });
    file("C array", [](G& g) { return Sample{"C array", "src/keys.c", "#include \"keys.h\"\n\nstatic const char kApiSecret[] = \"" + g.alnum(32) + "\";\n", 3}; });
    file("TypeScript typed", [](G& g) { return Sample{"TypeScript typed", "src/keys.ts", "export const region = 'eu';\nexport const apiSecret: string = \"" + g.alnum(32) + "\";\n", 2}; });
    file("Rust typed", [](G& g) { return Sample{"Rust typed", "src/keys.rs", "pub static API_SECRET: &'static str = \"" + g.alnum(32) + "\";\n", 1}; });
    file("Go typed", [](G& g) { return Sample{"Go typed", "keys.go", "package main\n\nvar apiSecret string = \"" + g.alnum(32) + "\"\n", 3}; });
    file("Kotlin typed", [](G& g) { return Sample{"Kotlin typed", "app/src/main/kotlin/Keys.kt", "object Keys {\n    private val clientSecret: String = \"" + g.alnum(32) + "\"\n}\n", 2}; });
    file("PHP define", [](G& g) { return Sample{"PHP define", "wp-config.php", "<?php\ndefine('DB_NAME', 'shop');\ndefine('DB_PASSWORD', '" + g.chars(ALNUM + "!#%", 20) + "');\n", 3}; });
    file("XML password", [](G& g) { return Sample{"XML password", "conf/server.xml", "<server>\n  <user>deploy</user>\n  <password>" + g.alnum(18) + "</password>\n</server>\n", 3}; });
    file("Maven settings", [](G& g) { return Sample{"Maven settings", "ci/settings.xml", "<settings>\n <servers>\n  <server>\n   <id>internal</id>\n   <username>ci</username>\n   <password>" + g.alnum(24) + "</password>\n  </server>\n </servers>\n</settings>\n", 6}; });
    file("Ansible become password", [](G& g) { return Sample{"Ansible become password", "inventory/group_vars/all.yml", "ansible_user: deploy\nansible_become_pass: " + g.alnum(18) + "\n", 2}; });
    file("Terraform default", [](G& g) { return Sample{"Terraform default", "infra/variables.tf", "variable \"db_password\" {\n  type    = string\n  default = \"" + g.alnum(20) + "\"\n}\n", 3}; });
    file("Python dict", [](G& g) { return Sample{"Python dict", "tests/conftest.py", "DB = {\n    \"user\": \"shop\",\n    \"password\": \"" + g.alnum(18) + "\",\n}\n", 3}; });
    file("bare compose password", [](G& g) { return Sample{"bare compose password", "deploy/compose.yaml", "services:\n  db:\n    image: postgres:16\n    environment:\n      POSTGRES_PASSWORD: " + g.chars(LOWER + DIGITS, 20) + "\n", 5}; });
    file("Kubernetes Secret data", [](G& g) { return Sample{"Kubernetes Secret data", "k8s/db-secret.yaml", "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ndata:\n  password: " + g.alnum(24).toBase64() + "\n", 6}; });
    file("Java constant", [](G& g) { return Sample{"Java constant", "src/main/java/shop/Keys.java", "package shop;\n\nfinal class Keys {\n    static final String API_KEY = \"" + g.alnum(32) + "\";\n}\n", 4}; });
    file("C# constant", [](G& g) { return Sample{"C# constant", "Shop/Keys.cs", "namespace Shop;\n\npublic static class Keys\n{\n    public const string ClientSecret = \"" + g.chars(URL_SAFE, 40) + "\";\n}\n", 5}; });
    file("Swift constant", [](G& g) { return Sample{"Swift constant", "Shop/Keys.swift", "enum Keys {\n    static let apiToken = \"" + g.alnum(40) + "\"\n}\n", 2}; });
    file("Ruby constant", [](G& g) { return Sample{"Ruby constant", "config/initializers/keys.rb", "Stripe.api_key = ENV.fetch('STRIPE', nil)\nAPI_TOKEN = '" + g.alnum(32) + "'\n", 2}; });
    file("TOML", [](G& g) { return Sample{"TOML", "config.toml", "[server]\nport = 8080\n\n[auth]\ntoken = \"" + g.alnum(40) + "\"\n", 5}; });
    file("INI", [](G& g) { return Sample{"INI", "alembic.ini", "[alembic]\nscript_location = migrations\n\n[db]\npassword = " + g.alnum(20) + "\n", 5}; });
    file("notebook cell", [](G& g) { return Sample{"notebook cell", "analysis.ipynb", "{\n \"cells\": [{\n   \"cell_type\": \"code\",\n   \"source\": [\"import openai\\n\", \"openai.api_key = \\\"" + g.alnum(48) + "\\\"\\n\"]\n }]\n}\n", 4}; });

    // Files that exist to hold secrets.
    file(".env file", [](G& g) { return Sample{".env file", "app/.env", "PORT=8080\nTOKEN=" + g.alnum(8) + "\n", 1}; });
    file("id_rsa", [](G& g) { return Sample{"id_rsa", "keys/id_ed25519", "stub " + g.alnum(8) + "\n", 1}; });
    file(".pgpass", [](G& g) { return Sample{".pgpass", "db/.pgpass", "db:5432:shop:shop:" + g.alnum(8) + "\n", 1}; });
    file(".git-credentials", [](G& g) { return Sample{".git-credentials", "home/.git-credentials", "https://ci:" + g.alnum(20) + "@git.internal\n", 1}; });
    return kinds;
}

// Files that look like secrets and are not.
std::vector<Sample> look_alikes(Generator& g)
{
    std::vector<Sample> files;
    const auto add = [&](const char* kind, const char* path, const QByteArray& text) { files.push_back({kind, path, text, 0}); };
    for (int i = 0; i < 8; ++i) {
        QByteArray lock = "{\n  \"name\": \"shop\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n";
        for (int p = 0; p < 20; ++p)
            lock += "    \"node_modules/pkg" + QByteArray::number(p) + "\": {\n      \"version\": \"1." + QByteArray::number(p) + ".0\",\n      \"resolved\": \"https://registry.npmjs.org/pkg/-/pkg-1.0.0.tgz\",\n      \"integrity\": \"sha512-" + g.chars(BASE64, 86) + "==\"\n    },\n";
        add("npm lockfile", "package-lock.json", lock + "  }\n}\n");
        QByteArray yarn;
        for (int p = 0; p < 20; ++p)
            yarn += "pkg" + QByteArray::number(p) + "@^1.0.0:\n  version \"1.0.0\"\n  resolved \"https://registry.yarnpkg.com/pkg/-/pkg-1.0.0.tgz#" + g.hex(40) + "\"\n  integrity sha1-" + g.chars(BASE64, 27) + "=\n\n";
        add("yarn lockfile", "yarn.lock", yarn);
        QByteArray cargo = "version = 3\n\n";
        for (int p = 0; p < 20; ++p)
            cargo += "[[package]]\nname = \"crate" + QByteArray::number(p) + "\"\nversion = \"0.4.2\"\nsource = \"registry+https://github.com/rust-lang/crates.io-index\"\nchecksum = \"" + g.hex(64) + "\"\n\n";
        add("Cargo.lock", "Cargo.lock", cargo);
        QByteArray gosum;
        for (int p = 0; p < 20; ++p)
            gosum += "github.com/org/mod" + QByteArray::number(p) + " v1.2.3 h1:" + g.chars(BASE64, 43) + "=\ngithub.com/org/mod" + QByteArray::number(p) + " v1.2.3/go.mod h1:" + g.chars(BASE64, 43) + "=\n";
        add("go.sum", "go.sum", gosum);
        QByteArray poetry;
        for (int p = 0; p < 10; ++p)
            poetry += "[[package]]\nname = \"lib" + QByteArray::number(p) + "\"\nfiles = [\n    {file = \"lib-1.0-py3-none-any.whl\", hash = \"sha256:" + g.hex(64) + "\"},\n]\n\n";
        add("poetry.lock", "poetry.lock", poetry);
        QByteArray ids = "[\n";
        for (int p = 0; p < 20; ++p)
            ids += "  {\"id\": \"" + g.uuid() + "\", \"_id\": \"" + g.hex(24) + "\", \"etag\": \"" + g.hex(32) + "\", \"commit\": \"" + g.hex(40) + "\"},\n";
        add("UUIDs and ids", "fixtures/orders.json", ids + "  {}\n]\n");
        add("SHA sums", "SHA256SUMS", g.hex(64) + "  app.tar.gz\n" + g.hex(64) + "  app.zip\n");
        add("HTML with SRI", "public/index.html", "<!doctype html>\n<script src=\"https://cdn.example.com/lib.js\" integrity=\"sha384-" + g.chars(BASE64, 64) + "\" crossorigin=\"anonymous\"></script>\n<link rel=\"stylesheet\" href=\"a.css\" integrity=\"sha256-" + g.chars(BASE64, 43) + "=\">\n");
        add("public SSH keys", "deploy/authorized_keys", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + g.chars(BASE64, 43) + " deploy@ci\nssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ" + g.chars(BASE64, 300) + " admin@host\n");
        add("certificate", "certs/ca.crt", g.pem("CERTIFICATE"));
        add("public key", "certs/pub.pem", g.pem("PUBLIC KEY"));
        add("PGP public key", "KEYS", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBF" + g.chars(BASE64, 60) + "\n-----END PGP PUBLIC KEY BLOCK-----\n");
        QByteArray minified = "!function(e,t){\"use strict\";";
        for (int p = 0; p < 40; ++p)
            minified += "var " + g.chars(LOWER, 1) + QByteArray::number(p) + "=" + g.chars(LOWER, 1) + ".token||" + g.chars(LOWER, 1) + "." + g.chars(LOWER, 2) + "(\"" + g.chars(ALNUM, 12) + "\"),t.secret=e.secret,t.apiKey=n.apiKey;";
        add("minified code", "dist/app.min.js", minified + "}(this);\n");
        add("data URI", "src/logo.css", ".logo{background:url(data:image/png;base64," + g.chars(BASE64, 400) + "==)}\n");
        add("placeholders", "config/settings.example.yaml", "database:\n  password: \"your-password-here\"\n  url: postgres://user:password@localhost:5432/app\napi_key: <YOUR_API_KEY>\ntoken: ${GITHUB_TOKEN}\nstripe: sk_live_xxxxxxxxxxxxxxxxxxxxxxxx\ngithub: ghp_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
        add("env template", "deploy/env.template", "DB_PASSWORD=changeme\nSECRET_KEY=replace-with-a-long-random-string\nAWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\nAWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n");
        add("docs on token forms", "docs/tokens.md", "# Tokens\n\nGitHub tokens start with `ghp_` and have 36 more characters, like `ghp_XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX`.\nA key block starts with `-----BEGIN OPENSSH PRIVATE KEY-----`.\nSend `Authorization: Bearer <token>` with each request, or use `curl -u user:password`.\nThe OAuth flow: `GET /authorize?response_type=token&client_id=s6BhdRkqt3&redirect_uri=https%3A%2F%2Fclient%2Eexample%2Ecom%2Fcb`.\nConnect with `postgresql://user:secret@localhost/db` or `https://user:pass@sub.example.com`.\n");
        add("RFC examples", "tests/test_oauth.py", "def test_token():\n    body = 'access_token=2YotnFZFEjr1zCsicMWpAA&token_type=example&expires_in=3600'\n    auth = 'Basic czZCaGRSa3F0Mzo3RmpmcDBaQnIxS3REUmJuZlZkbUl3'\n    refresh_token = 'tGzv3JOkF0XG5Qx2TlKWIA'\n");
        add("code about tokens", "src/auth.py", "def refresh(session):\n    token = session.get_token()\n    password = getpass.getpass()\n    api_key = settings.API_KEY\n    secret = os.environ[\"SECRET\"]\n    header = b\"-----BEGIN OPENSSH PRIVATE KEY-----\"\n    return token\n");
        add("C++ source", "src/parser.cpp", "#include <string>\n\nstd::string Parser::next_token(std::string_view text) {\n    auto token_end = text.find_first_of(\" \\t\");\n    static constexpr char kTokenSeparators[] = \" \\t\\n\";\n    return std::string(text.substr(0, token_end));\n}\n");
        add("hashes under names", "config/assets.json", "{\"checksum\": \"" + g.hex(64) + "\", \"nonce\": \"" + g.chars(BASE64, 24) + "\", \"etag\": \"W/" + g.hex(32) + "\", \"build_id\": \"" + g.alnum(20) + "\"}\n");
        add("i18n strings", "locale/en.json", "{\"password_hint\": \"Use at least 12 characters\", \"token_expired\": \"Your session has expired\", \"secret_question\": \"Name of your first pet\"}\n");
        add("CSS and colors", "src/theme.css", ":root{--accent:#3f51b5;--bg:#fafafa}\n.a{color:#" + g.hex(6) + "}\n");
        add("bcrypt hashes", "fixtures/users.sql", "INSERT INTO users (name, password_hash) VALUES ('ann', '$2b$12$" + g.chars(ALNUM + "./", 53) + "');\n");
        add("git log", "CHANGELOG.md", "* " + g.hex(40) + " Fix the token refresh\n* " + g.hex(40) + " Rotate keys\n");
        add("example URLs in docs", "docs/database.rst", "Use ``postgres://postgres:postgres@localhost/test`` locally, ``mysql://user:password@localhost/db`` in CI,\nor ``http://abc:xyz@example.com/``. CVS: ``cvs://:pserver:anoncvs@anoncvs.example.org/cvsroot``.\n");
    }
    return files;
}

int line_of(const QByteArray& text, int line)
{
    return line > int(text.count('\n')) + 1 ? 0 : line;
}

void corpus_figures(unsigned seed)
{
    Generator g(seed);
    const auto kinds = secret_kinds();
    int found = 0;
    QStringList missed;
    QElapsedTimer timer;
    qint64 bytes = 0;
    qint64 nanoseconds = 0;
    for (const auto& [kind, make] : kinds) {
        const Sample sample = make(g);
        timer.start();
        const std::vector<SecretFinding> findings = SecretScanner::scan(sample.path, sample.text);
        nanoseconds += timer.nsecsElapsed();
        bytes += sample.text.size();
        // On the secret's line, or the file as a whole by its name.
        const bool by_name = !SecretScanner::file_rule(sample.path).isEmpty();
        const bool hit = std::any_of(findings.begin(), findings.end(), [&](const SecretFinding& finding) {
            return finding.line == line_of(sample.text, sample.line) || by_name;
        });
        if (hit)
            ++found;
        else
            missed.append(QString::fromUtf8(kind + " (" + sample.path + "): " + sample.text.split('\n').value(sample.line - 1).trimmed()));
    }
    const std::vector<Sample> negatives = look_alikes(g);
    int false_findings = 0;
    QStringList noisy;
    for (const Sample& sample : negatives) {
        timer.start();
        const std::vector<SecretFinding> findings = SecretScanner::scan(sample.path, sample.text);
        nanoseconds += timer.nsecsElapsed();
        bytes += sample.text.size();
        false_findings += int(findings.size());
        for (const SecretFinding& finding : findings)
            noisy.append(QStringLiteral("%1 (%2, line %3: %4)").arg(QString::fromUtf8(sample.kind), finding.path).arg(finding.line).arg(finding.rule));
    }
    std::printf("seed %u: %d of %zu secret files found (%.1f%%; target: at least 95%%), %d false findings in %zu "
                "look-alike files; %.1f MB/s\n",
                seed, found, kinds.size(), 100.0 * found / double(kinds.size()), false_findings, negatives.size(),
                double(bytes) / 1e6 / (double(nanoseconds) / 1e9));
    for (const QString& kind : missed)
        std::printf("  missed: %s\n", qPrintable(kind));
    noisy.removeDuplicates();
    for (const QString& finding : noisy)
        std::printf("  false: %s\n", qPrintable(finding));
}

void folder_figures(const QString& folder, bool list)
{
    qint64 files = 0, bytes = 0, nanoseconds = 0, findings = 0;
    QStringList flagged;
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    QElapsedTimer timer;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.size() > 8 << 20 || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        // Text files only, as the shared text has them: no NUL in the first 8 KiB.
        if (text.left(8192).contains('\0'))
            continue;
        ++files;
        bytes += text.size();
        timer.start();
        const std::vector<SecretFinding> found = SecretScanner::scan(path.toUtf8(), text);
        nanoseconds += timer.nsecsElapsed();
        findings += qint64(found.size());
        if (!found.empty())
            flagged.append(path);
        if (list) {
            for (const SecretFinding& finding : found)
                std::printf("  %s:%d: %s\n", qPrintable(finding.path), finding.line, qPrintable(finding.rule));
        }
    }
    std::printf("%s: %lld text files (%.0f MB), %lld findings in %lld files (%.2f per 2,000 files); scan %.0f MB/s\n",
                qPrintable(folder), static_cast<long long>(files), double(bytes) / 1e6, static_cast<long long>(findings),
                static_cast<long long>(flagged.size()), 2000.0 * double(findings) / double(std::max<qint64>(files, 1)),
                double(bytes) / 1e6 / (double(nanoseconds) / 1e9));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool list = arguments.removeAll(QStringLiteral("--list")) > 0;
    for (const unsigned seed : {1u, 2u})
        corpus_figures(seed);
    for (const QString& folder : arguments)
        folder_figures(folder, list);
    return 0;
}
