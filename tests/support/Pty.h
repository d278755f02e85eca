#pragma once

#include <QByteArray>
#include <QString>

namespace mapvale::test {

// A pseudo-terminal pair made in this process with openpty(), standing in
// for the interface unit at the far end of the serial line. The code under
// test opens slavePath() like any serial device; the test plays the unit on
// the master side. Both sides are raw, so every byte value passes unchanged.
//
// The pair keeps its own slave descriptor open so that the line does not hang
// up while the code under test closes and reopens its side. closeMaster()
// pulls the far end away: the slave side then fails as an unplugged device
// does. Everything is closed on destruction.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // False when openpty() failed; errorString() says why.
    bool isValid() const { return m_master >= 0; }
    QString errorString() const { return m_errorString; }
    // "/dev/pts/N", while the pair exists.
    QString slavePath() const { return m_slavePath; }

    // Writes every byte to the master side; false on failure.
    bool writeMaster(const QByteArray& bytes);
    // Returns the bytes waiting on the master side, waiting at most
    // timeoutMs for the first of them (0: only what is already there).
    QByteArray readMaster(int timeoutMs = 0);
    // Waits at most timeoutMs until bytes written to the master side are
    // waiting on the slave side (the kernel hands them over a moment after
    // the write); they stay there to be read.
    bool waitForSlaveInput(int timeoutMs);
    // Closes the master side and the pair's own slave descriptor.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_errorString;
};

} // namespace mapvale::test
