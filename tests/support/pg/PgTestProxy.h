#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>

class PgTestDatabase;

// pg_proxy.py between a test's client and the test server, on a port of its own; its header
// says what each state does. It ends with this object (or with the test, if that dies first).
//
//   PgTestProxy proxy(db.port());
//   table.open(proxy.conninfo(db));   // the database, reached through the proxy
//   proxy.blackhole();                // the next round trip gets no answer
//
// Each call returns once the proxy has done it; a proxy that fails throws qm::Error.
class PgTestProxy
{
public:
    explicit PgTestProxy(int serverPort);
    ~PgTestProxy();
    PgTestProxy(const PgTestProxy&) = delete;
    PgTestProxy& operator=(const PgTestProxy&) = delete;

    int port() const { return m_port; }
    // db.conninfo(changes) with host and port pointing here.
    QByteArray conninfo(const PgTestDatabase& db, QMap<QByteArray, QByteArray> changes = {}) const;

    void pass();
    void blackhole();
    void cut();
    void delay(int ms); // every round trip takes ms longer; 0: no longer than the network's own
    void down();
    // The reply to the next query (the next whose text contains text, if given) is lost after
    // the server has carried it out, and that connection closes. thenDown: and the proxy goes
    // down as with down(), until pass().
    void cutReply(const QByteArray& text = {}, bool thenDown = false);
    // The next query whose text contains text never reaches the server: the client gets an
    // error for it (a cancelled statement) on a connection that stays open.
    void refuse(const QByteArray& text);

private:
    QByteArray readLine();
    void command(const QByteArray& line);

    QProcess m_process;
    int m_port = 0;
};
