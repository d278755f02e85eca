/*
 * Guards the start of the remote-help program behind a password held as a salted, iterated SHA-256
 * digest under "Support"/"PasswordHash", with a built-in hash as the fallback. TechnicalSupport
 * checks the entered password with passwordMatches and shows the wrong-password message on a
 * mismatch. Otherwise it asks the starter to launch remhelp from the remhelp folder under the
 * program folder, with that folder as the working directory. makePasswordHash writes the same
 * "sha256:rounds:salt:digest" form that passwordMatches reads. startDetached is a starter built on
 * QProcess.
 */
#include "console/SupportLauncher.h"

#include "config/SettingsStore.h"
#include "console/Console.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace mapvale {

Q_LOGGING_CATEGORY(lcSupport, "mapvale.support")

namespace {

const QString kSection = QStringLiteral("Support");
const QString kKey = QStringLiteral("PasswordHash");
// Rounds beyond this are refused, so a damaged store value cannot stall the
// window for minutes.
constexpr int kMaxRounds = 1000000;

QByteArray digestOf(const QByteArray& salt, const QString& password, int rounds) {
    // The first round hashes the salt plus the UTF-8 password; each later round hashes the salt
    // plus the previous digest. So rounds = 3 makes three SHA-256 calls, and any rounds value of 1
    // or less hashes once.
    QByteArray digest =
        QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256);
    for (int round = 1; round < rounds; ++round)
        digest = QCryptographicHash::hash(salt + digest, QCryptographicHash::Sha256);
    return digest;
}

// Takes as long for a mismatch in the first byte as in the last.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // ORs together the XOR of every byte pair, so any differing byte leaves a bit set.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference = static_cast<unsigned char>(difference | (a.at(i) ^ b.at(i)));
    return difference == 0;
}

bool isHex(const QString& text) {
    // An even length lets fromHex decode whole bytes. Empty text is refused, so an empty salt or
    // digest never matches.
    if (text.isEmpty() || text.size() % 2 != 0)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

} // namespace

const QString& SupportLauncher::promptText() {
    static const QString text = QStringLiteral("Enter Password");
    return text;
}

const QString& SupportLauncher::promptTitle() {
    static const QString text = QStringLiteral("Password Required");
    return text;
}

const QString& SupportLauncher::wrongPasswordMessage() {
    static const QString text =
        QStringLiteral("Wrong password. Please call technical support for assistance.");
    return text;
}

const QString& SupportLauncher::defaultPasswordHash() {
    static const QString value =
        QStringLiteral("sha256:10000:e90edf6d699b80429ca9885097f21ede:"
                       "1e3ba1631a22d5ad8dbcb3d7b193a07b116bdf93eb18bf32b7fbeab528a25b6d");
    return value;
}

SupportLauncher::SupportLauncher(const SettingsStore& store, QString appDir,
                                 MessageSink showMessage, Starter starter)
    : m_store(store), m_appDir(std::move(appDir)), m_showMessage(std::move(showMessage)),
      m_starter(std::move(starter)) {}

SupportLauncher::SupportLauncher(Console& console, Starter starter)
    : SupportLauncher(
          console.store(), console.options().appDir,
          [&console](const QString& text) { console.showMessage(text); }, std::move(starter)) {}

QString SupportLauncher::remoteHelpProgram(const QString& appDir) {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("remhelp.exe");
#else
    const QString name = QStringLiteral("remhelp");
#endif
    // An appDir of "/opt/app" gives "/opt/app/remhelp/remhelp" off Windows.
    return QDir(appDir).filePath(QStringLiteral("remhelp/") + name);
}

QString SupportLauncher::makePasswordHash(const QString& password, const QByteArray& salt,
                                          int rounds) {
    // Rounds are written in decimal; salt and digest in lowercase hex.
    return QStringLiteral("sha256:%1:%2:%3")
        .arg(rounds)
        .arg(QString::fromLatin1(salt.toHex()),
             QString::fromLatin1(digestOf(salt, password, rounds).toHex()));
}

bool SupportLauncher::passwordMatches(const QString& storedHash, const QString& password) {
    // Trimmed first, so blanks around the stored value are ignored. Any other number of ':'
    // fields, another tag, or non-hex salt or digest means no match.
    const QStringList parts = storedHash.trimmed().split(u':');
    if (parts.size() != 4 || parts.at(0) != QLatin1String("sha256") || !isHex(parts.at(2)) ||
        !isHex(parts.at(3)))
        return false;
    bool ok = false;
    const int rounds = parts.at(1).toInt(&ok);
    // Anything not a whole number, or outside 1 to kMaxRounds, is rejected before any hashing.
    if (!ok || rounds < 1 || rounds > kMaxRounds)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts.at(2).toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts.at(3).toLatin1());
    return equalInConstantTime(digestOf(salt, password, rounds), expected);
}

SupportLauncher::Outcome SupportLauncher::TechnicalSupport(const QString& enteredPassword) const {
    // defaultPasswordHash is handed to GetSetting as the fallback value.
    const QString stored = m_store.GetSetting(kSection, kKey, defaultPasswordHash());
    if (!passwordMatches(stored, enteredPassword)) {
        if (m_showMessage)
            m_showMessage(wrongPasswordMessage());
        return Outcome::WrongPassword;
    }
    const QString program = remoteHelpProgram(m_appDir);
    // A missing starter counts as a failed start. The operator is shown nothing then; only the
    // warning is logged.
    if (!m_starter || !m_starter(program, {}, QFileInfo(program).absolutePath())) {
        qCWarning(lcSupport).noquote() << "cannot start the remote-help program" << program;
        return Outcome::StartFailed;
    }
    qCInfo(lcSupport).noquote() << "remote-help program started:" << program;
    return Outcome::Started;
}

bool SupportLauncher::startDetached(const QString& program, const QStringList& arguments,
                                    const QString& workingDirectory) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
#ifdef Q_OS_WIN
    // Minimized, with the focus, as the support desk expects to find it.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWMINIMIZED;
    });
#endif
    // Returns without waiting for the program, which goes on running after this QProcess is
    // destroyed.
    return process.startDetached();
}

} // namespace mapvale
