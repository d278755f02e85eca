/*
 * Reads the Notify section of a settings store into a NotifySettings value, and answers the
 * questions the notifiers ask of it. load() reads each key through trimming helpers and then
 * checks the web hook and the mail server in turn. A channel that passes keeps its URL. One that
 * fails leaves its URL empty and adds one sentence to problems, so webhookEnabled() and
 * mailEnabled() report only channels that passed every check. A channel's secret file is read only
 * after every earlier check on that channel has passed. retryDelayMs() and notifies() depend only
 * on the loaded fields.
 */
#include "notify/NotifySettings.h"

#include "config/SecretFile.h"
#include "config/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

namespace mapvale {

namespace {

const QString kNotifySection = QStringLiteral("Notify");

bool plainMailAddress(const QString& address) {
    // One bare address: something@domain, nothing that could end a header
    // or an SMTP command.
    if (address.size() > 254 || address.count(u'@') != 1 || address.startsWith(u'@') ||
        address.endsWith(u'@'))
        return false;
    // Code units at or below 0x20 include space, tab, CR and LF, so no accepted address can split
    // a header line or an SMTP command.
    for (const QChar c : address)
        if (c.unicode() <= 0x20 || c == u'<' || c == u'>' || c == u',' || c == u';' || c == u'"' ||
            c == u'\\' || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

// Only asks whether either address key is non-blank; the address is not checked, so a store can
// count as configured while load() still turns both channels off.
bool NotifySettings::configured(const SettingsStore& store) {
    return !store.GetSetting(kNotifySection, QStringLiteral("WebhookUrl"), {})
                .trimmed()
                .isEmpty() ||
           !store.GetSetting(kNotifySection, QStringLiteral("SmtpUrl"), {}).trimmed().isEmpty();
}

bool NotifySettings::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString NotifySettings::describe(const QUrl& url) {
    QString text = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    if (url.port() != -1)
        text += u':' + QString::number(url.port());
    return text;
}

bool NotifySettings::smtpPlain() const {
    return smtpAllowPlainLoopback && smtpUrl.scheme() == QLatin1String("smtp") &&
           isLoopbackHost(smtpUrl.host());
}

// Worked with firstRetrySeconds 10: after 1 failed try the wait is 10 s, after 2 it is 30 s, then
// 90, 270, 810 and 2430 s; after 7 it would be 7290 s, capped at 3600 s. Multiplying stops once
// the cap is reached, so large counts cannot overflow; 0 or negative counts give the first wait.
qint64 NotifySettings::retryDelayMs(int failedTries) const {
    constexpr qint64 kLongestMs = 3600 * 1000;
    qint64 delay = qint64(firstRetrySeconds) * 1000;
    for (int i = 1; i < failedTries && delay < kLongestMs; ++i)
        delay *= 3;
    return std::min(delay, kLongestMs);
}

bool NotifySettings::notifies(const ConsoleEvent& event,
                              const std::function<bool(const QString& rule)>& ruleNotifies) const {
    // Events other than alarms never notify, and neither do alarm kinds not named below.
    if (event.kind != ConsoleEvent::Kind::Alarm)
        return false;
    if (event.alarmKind == QLatin1String("emergency"))
        return emergencyNotifies;
    if (event.alarmKind == QLatin1String("antenna"))
        return antennaNotifies;
    // A rule's alarm with no ruleNotifies callback does not notify.
    if (event.alarmKind == QLatin1String("rule"))
        return ruleNotifies && ruleNotifies(event.rule);
    return false;
}

NotifySettings NotifySettings::load(const SettingsStore& store) {
    const auto get = [&](const char* key) {
        return store.GetSetting(kNotifySection, QLatin1String(key), {}).trimmed();
    };
    const auto flag = [&](const char* key) {
        // Only the word True, in any case, turns a flag on; "yes" or "1" leave it off.
        return get(key).compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    };
    // A value that is not a whole number, or lies outside low..high, falls back to the default
    // instead of being clamped: Tries=50 gives 6, not 20.
    const auto number = [&](const char* key, int fallback, int low, int high) {
        bool ok = false;
        const int value = get(key).toInt(&ok);
        return ok && value >= low && value <= high ? value : fallback;
    };
    // A relative file name is taken from the settings file's folder.
    const auto filePath = [&](const QString& name) {
        const QString location = store.location();
        // Empty names, absolute names and stores with no file location are returned unchanged.
        if (name.isEmpty() || !QDir::isRelativePath(name) || location.isEmpty())
            return name;
        return QFileInfo(location).dir().filePath(name);
    };

    NotifySettings s;
    s.webhookAllowHttp = flag("WebhookAllowHttp");
    s.smtpAllowPlainLoopback = flag("SmtpAllowPlainLoopback");
    s.caFile = filePath(get("CaFile"));
    s.tries = number("Tries", s.tries, 1, 20);
    s.firstRetrySeconds = number("FirstRetrySeconds", s.firstRetrySeconds, 1, 3600);
    s.timeoutSeconds = number("TimeoutSeconds", s.timeoutSeconds, 5, 600);
    // A non-empty Alarms list replaces the defaults: emergency turns off unless it is listed, so
    // "none" or any unknown word leaves both kinds off. Example: "antenna" gives antenna alarms
    // only.
    const QString alarms = get("Alarms");
    if (!alarms.isEmpty()) {
        s.emergencyNotifies = false;
        for (const QString& word : alarms.split(u',', Qt::SkipEmptyParts)) {
            const QString name = word.trimmed().toLower();
            if (name == QLatin1String("emergency"))
                s.emergencyNotifies = true;
            else if (name == QLatin1String("antenna"))
                s.antennaNotifies = true;
        }
    }

    if (const QString text = get("WebhookUrl"); !text.isEmpty()) {
        // StrictMode makes a badly encoded address invalid rather than having it repaired.
        const QUrl url(text, QUrl::StrictMode);
        QString problem;
        // The checks form one chain, so only the first failure is reported, one problem per
        // channel.
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
            problem = QStringLiteral("the web hook address in Notify/WebhookUrl is not an "
                                     "https:// address");
        else if (!url.userInfo().isEmpty())
            problem = QStringLiteral("the web hook address in Notify/WebhookUrl holds a login; "
                                     "the posts are signed with Notify/WebhookSecretFile instead");
        else if (url.scheme() == QLatin1String("http") && !s.webhookAllowHttp &&
                 !isLoopbackHost(url.host()))
            problem = QStringLiteral("the web hook %1 is plain http://: use https://, or set "
                                     "Notify/WebhookAllowHttp to True")
                          .arg(describe(url));
        // The file name is recorded even when the URL was refused, but the file itself is read
        // only when no problem has been found so far.
        s.webhookSecretFile = filePath(get("WebhookSecretFile"));
        if (problem.isEmpty() && s.webhookSecretFile.isEmpty())
            problem = QStringLiteral("the web hook needs a shared secret to sign its posts: put "
                                     "it alone in a file only this user can read (chmod 600) "
                                     "and name that file in Notify/WebhookSecretFile");
        // readSecretFile reports a failure through problem, and a set problem keeps the URL unset.
        if (problem.isEmpty())
            s.webhookSecret =
                readSecretFile(s.webhookSecretFile, QStringLiteral("web hook secret"), &problem)
                    .toUtf8();
        // An empty webhookUrl is what webhookEnabled() reads as the channel being off.
        if (problem.isEmpty())
            s.webhookUrl = url;
        else
            s.problems.append(
                QStringLiteral("Alarms are not posted to the web hook: %1.").arg(problem));
    }

    if (const QString text = get("SmtpUrl"); !text.isEmpty()) {
        const QUrl url(text, QUrl::StrictMode);
        QString problem;
        // From, To and the login are stored in s even when the channel is refused; only smtpUrl
        // decides whether mail is on.
        s.from = get("From");
        // Example: "a@x, ,b@y" yields two recipients; blank entries are dropped.
        for (const QString& address : get("To").split(u',', Qt::SkipEmptyParts))
            if (!address.trimmed().isEmpty())
                s.to.append(address.trimmed());
        s.smtpUsername = get("SmtpUsername");
        s.smtpPasswordFile = filePath(get("SmtpPasswordFile"));
        // Any value under SmtpPassword in the store turns the whole mail channel off, even when a
        // password file is also named.
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("smtps") && url.scheme() != QLatin1String("smtp")))
            problem = QStringLiteral("the mail server in Notify/SmtpUrl is not an smtps:// or "
                                     "smtp:// address");
        else if (!url.userInfo().isEmpty())
            problem = QStringLiteral("the mail server address in Notify/SmtpUrl holds a login; "
                                     "use Notify/SmtpUsername and Notify/SmtpPasswordFile");
        else if (s.smtpAllowPlainLoopback && url.scheme() == QLatin1String("smtp") &&
                 !isLoopbackHost(url.host()))
            problem = QStringLiteral("Notify/SmtpAllowPlainLoopback lets mail go without TLS to "
                                     "a server on this computer only, not to %1")
                          .arg(url.host());
        else if (!plainMailAddress(s.from))
            problem = QStringLiteral("Notify/From is not one plain mail address");
        else if (s.to.isEmpty())
            problem = QStringLiteral("Notify/To names no recipient");
        else if (!store.GetSetting(kNotifySection, QStringLiteral("SmtpPassword"), {}).isEmpty())
            problem = QStringLiteral(
                "the mail server password is not taken from the settings file, where it would "
                "be stored in the clear: put it alone in a file only this user can read "
                "(chmod 600) and name that file in Notify/SmtpPasswordFile");
        // Recipients are checked only while no problem is set, so the first bad one is named, cut
        // to 80 characters.
        for (const QString& address : s.to)
            if (problem.isEmpty() && !plainMailAddress(address))
                problem = QStringLiteral("Notify/To holds \"%1\", which is not one plain mail "
                                         "address")
                              .arg(address.left(80));
        // Without a username, no password file is read and the session goes without a login.
        if (problem.isEmpty() && !s.smtpUsername.isEmpty()) {
            if (s.smtpPasswordFile.isEmpty())
                problem = QStringLiteral("Notify/SmtpUsername is set but no "
                                         "Notify/SmtpPasswordFile");
            else
                s.smtpPassword = readSecretFile(s.smtpPasswordFile,
                                                QStringLiteral("mail server password"), &problem);
        }
        if (problem.isEmpty())
            s.smtpUrl = url;
        else
            s.problems.append(QStringLiteral("Alarms are not sent by e-mail: %1.").arg(problem));
    }
    return s;
}

} // namespace mapvale
