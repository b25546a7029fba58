// Bad input through the real dialogs, opened from the main window as the operator opens them:
// whatever is pasted or typed is stored exactly as shown, cut to fifty characters only at the
// end of a whole character (never half an emoji, never a letter without its accent), or refused
// with the message the rules give. Texts that look like SQL are only texts.
#include "MainWindowFixture.h"
#include "data/Field.h"
#include "widgets/BoundEdit.h"

#include <QFile>
#include <sqlite3.h>

using namespace reliability;
using qmtest::ModalBoxWatcher;

namespace {

// Repeats whole code point sequences, so a flag or a joined emoji given as piece is never split;
// zero times gives an empty text.
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The stored text exactly, NULs and all.
QVariant storedText(const QString& path, const QString& column, qint64 codigo)
{
    // A connection of its own, read-only, sees what has really been committed to the file, not
    // what the module still holds in memory.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // A column name cannot be bound as a parameter, so it goes into the statement's text; the
    // Codigo is bound.
    sqlite3_prepare_v2(
        db, QStringLiteral("SELECT %1 FROM pasajero WHERE Codigo = ?").arg(column).toUtf8().constData(), -1,
        &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, codigo);
    // Stays invalid both when there is no such row and when the column is NULL; the callers'
    // toString() turns either into an empty text.
    QVariant value;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        // The byte count keeps fromUtf8 from stopping at an embedded NUL. The copy has to be made
        // before sqlite3_finalize, which ends the life of SQLite's buffer.
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                  sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

// Walks the UTF-16 units and steps over each proper pair. In "a" followed by D83D DE00 the index
// jumps from 1 to 2 and nothing is reported; with D83D as the last unit there is no partner, so
// the result is true.
bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (text.at(i).isSurrogate()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Every data row runs between its own init() and cleanup(), so it starts on a new register with
// three passengers and the row counts and Codigos below can be fixed numbers. The dialogs are
// driven by scripts that MainWindowFixture runs inside the modal loop; the checks on the file come
// after the dialog has gone.
class TestBadInput : public QObject
{
    Q_OBJECT

private:
    // Declared before m_f so that it is destroyed after it: the fixture needs a living
    // qm::Application.
    std::unique_ptr<qm::Application> m_app;
    std::unique_ptr<MainWindowFixture> m_f;

private slots:
    void initTestCase()
    {
        // Keeps the machine's own locale from influencing the results; the date rows count on the
        // day coming first, 1/5/2024 being 1 May.
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        m_app = std::make_unique<qm::Application>();
        m_app->setTitle(QStringLiteral("Quelmora"));
    }

    void init() { m_f = std::make_unique<MainWindowFixture>(3); }
    void cleanup() { m_f.reset(); }

    // "input" is the object name of the edit, and "stored" is expected both in the edit and in the
    // file. The limit counts code points, not UTF-16 units, and a cluster that does not fit whole
    // is dropped whole.
    void pastedTextIsStoredAsShown_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("stored");
        const QString x49(49, QLatin1Char('x'));
        const QString rocket = QStringLiteral("\U0001F600");
        const QString flag = QStringLiteral("\U0001F1EA\U0001F1F8");
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QTest::newRow("far longer than 50")
            << "txtPasajero" << QString(300, QLatin1Char('n')) << QString(50, QLatin1Char('n'));
        // One letter and 49 emoji make fifty characters but 99 UTF-16 units, so a limit counted in
        // units would fail here.
        QTest::newRow("emoji past the limit") << "txtCO" << QStringLiteral("a") + repeated(rocket, 60)
                                              << QStringLiteral("a") + repeated(rocket, 49);
        // The e would be character 50 and its accent 51. Keeping the bare e would change the
        // letter, so both go and 49 remain.
        QTest::newRow("accent at the limit") << "txtCD" << x49 + QStringLiteral("e\u0301zz") << x49;
        QTest::newRow("skin tone at the limit")
            << "txtPasajero" << x49 + QStringLiteral("\U0001F44D\U0001F3FD") << x49;
        // A flag is two code points: thirty make 60, and the 25 kept make exactly 50.
        QTest::newRow("flags") << "txtLinea" << repeated(flag, 30) << repeated(flag, 25);
        // Three people and two joiners are five code points, so ten families fill the fifty.
        QTest::newRow("joined emoji") << "txtEmpresaT" << repeated(family, 12) << repeated(family, 10);
        // The accents are separate code points and must stay so; composing them into single
        // letters would fail the exact comparison.
        QTest::newRow("combining accents within the limit")
            << "txtPasajero" << QStringLiteral("Jose\u0301 Nu\u0301n\u0303ez \U0001F680")
            << QStringLiteral("Jose\u0301 Nu\u0301n\u0303ez \U0001F680");
        QTest::newRow("control characters") << "txtCO" << QStringLiteral("Ana\tMar\u00EDa\u0001\u001B\u007F")
                                            << QStringLiteral("Ana\tMar\u00EDa\u0001\u001B\u007F");
        // At 48 characters this stays below the limit, so any difference comes from the handling
        // of the signs and not from a cut.
        QTest::newRow("quotes, percent and SQL")
            << "txtPasajero" << QStringLiteral("O'Brien \"Tito\" 100% _%'); DROP TABLE pasajero;--")
            << QStringLiteral("O'Brien \"Tito\" 100% _%'); DROP TABLE pasajero;--");
        QTest::newRow("blanks around") << "txtCD" << QStringLiteral("  Lima  ") << QStringLiteral("  Lima  ");
        QTest::newRow("right to left")
            << "txtLinea" << QStringLiteral("\u0645\u0635\u0631 \u0644\u0644\u0637\u064A\u0631\u0627\u0646")
            << QStringLiteral("\u0645\u0635\u0631 \u0644\u0644\u0637\u064A\u0631\u0627\u0646");
    }
    void pastedTextIsStoredAsShown()
    {
        QFETCH(QString, input);
        QFETCH(QString, pasted);
        QFETCH(QString, stored);
        static const QMap<QString, QString> columns{{"txtPasajero", "Nombre_pasajero"},
                                                    {"txtCO", "Ciudad_origen"},
                                                    {"txtCD", "Ciudad_destino"},
                                                    {"txtLinea", "Linea_aerea"},
                                                    {"txtEmpresaT", "Empresa_transporte"}};
        const qint64 before = m_f->highestCodigo();
        ModalBoxWatcher boxes;
        QString shown;
        m_f->add([&](QWidget* dialog) {
            // The carrier edit under test is only open with its own medium, so txtEmpresaT needs
            // "Terrestre"; the other inputs work with "Aéreo". The rest of the form is valid,
            // which leaves the pasted text as the only thing that could be refused.
            fillValid(dialog, input == QLatin1String("txtEmpresaT") ? QStringLiteral("Terrestre") : aereo());
            QLineEdit* target = edit(dialog, input);
            paste(target, pasted);
            // Taken while the dialog is still alive; add() returns only once it is gone.
            shown = target->text();
            // Tab leaves the edit first, so its exit handling runs before Alt+G saves. The focus
            // has moved by then, hence focusWidget() below.
            QTest::keyClick(target, Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
        });
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY2(!hasLoneSurrogate(shown), "the edit holds half a character");
        QCOMPARE(shown, stored);
        QCOMPARE(m_f->highestCodigo(), before + 1);
        QCOMPARE(storedText(m_f->reg.filePath(), columns.value(input), before + 1).toString(), stored);
        QCOMPARE(m_f->reg.rowCount(), 4);
    }

    // A paste into the middle of a text near the limit keeps what follows the cursor.
    void pasteIntoTheMiddleKeepsTheRest()
    {
        ModalBoxWatcher boxes;
        QString shown;
        m_f->add([&](QWidget* dialog) {
            fillValid(dialog, aereo());
            QLineEdit* name = edit(dialog, "txtPasajero");
            type(name, QString(20, QLatin1Char('a')) + QString(25, QLatin1Char('z')));
            name->setCursorPosition(20);
            // Sets the clipboard directly because paste() selects everything first and would
            // replace the text instead of inserting at the cursor.
            QApplication::clipboard()->setText(repeated(QStringLiteral("😀"), 10));
            QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
            shown = name->text();
            // 45 characters leave room for five of the ten emoji, and the cursor counts UTF-16
            // units: 20 + 5 * 2 = 30. A failure here leaves only the script; add() still closes
            // the dialog.
            QCOMPARE(name->cursorPosition(), 30);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
        });
        QCOMPARE(boxes.count(), 0);
        const QString expected = QString(20, QLatin1Char('a')) + repeated(QStringLiteral("\U0001F600"), 5) +
                                 QString(25, QLatin1Char('z'));
        QCOMPARE(shown, expected);
        QCOMPARE(m_f->module->tPasajeroNombre_pasajero->text(), expected);
    }

    // A name stored with more UTF-16 units than the field has characters (emoji) is shown whole
    // in a bound edit, and a change elsewhere in it keeps the rest.
    void storedEmojiNameIsShownWholeAndKept()
    {
        // Thirty characters in sixty UTF-16 units: within the field's fifty, yet too long for an
        // edit that limits units.
        const QString name = repeated(QStringLiteral("\U0001F680"), 30);
        // Written straight to the file, so first() comes afterwards and the edit bound below
        // starts from record 1 with the new name.
        m_f->reg.execute(QStringLiteral("UPDATE pasajero SET Nombre_pasajero = ? WHERE Codigo = 1"), {name});
        m_f->module->tPasajero->first();
        QWidget window;
        auto* edit = new qm::BoundEdit(&window);
        edit->bindTo(m_f->module->dbtPasajero);
        edit->setDataField(QStringLiteral("Nombre_pasajero"));
        // Gives the focus somewhere to go, so the bound edit is left before post().
        auto* other = new QLineEdit(&window);
        other->move(0, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(edit->text(), name);

        edit->setFocus(Qt::TabFocusReason);
        edit->setCursorPosition(int(edit->text().size()));
        // One Backspace must take both units of the last emoji, leaving 29 whole ones.
        QTest::keyClick(edit, Qt::Key_Backspace);
        other->setFocus(Qt::TabFocusReason);
        m_f->module->tPasajero->post();
        QCOMPARE(storedText(m_f->reg.filePath(), "Nombre_pasajero", 1).toString(),
                 repeated(QStringLiteral("\U0001F680"), 29));
    }

    // Code that writes a longer text into a field has it cut the same way.
    void fieldCutsAtTheEndOfAWholeCharacter_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("kept");
        const QString x49(49, QLatin1Char('x'));
        QTest::newRow("accent") << x49 + QStringLiteral("e\u0301") << x49;
        QTest::newRow("flag") << x49 + QStringLiteral("\U0001F1EA\U0001F1F8") << x49;
        QTest::newRow("skin tone") << x49 + QStringLiteral("\U0001F44D\U0001F3FD") << x49;
        // Here the accented letter is a single code point and fits as the fiftieth character; only
        // the z is cut.
        QTest::newRow("precomposed letter")
            << x49 + QStringLiteral("\u00E9z") << x49 + QStringLiteral("\u00E9");
    }
    void fieldCutsAtTheEndOfAWholeCharacter()
    {
        QFETCH(QString, written);
        QFETCH(QString, kept);
        // The record is only a place to write into; cancel() drops it, so nothing reaches the
        // file.
        m_f->module->tPasajero->insert();
        m_f->module->tPasajeroNombre_pasajero->setText(written);
        QCOMPARE(m_f->module->tPasajeroNombre_pasajero->text(), kept);
        m_f->module->tPasajero->cancel();
    }

    // The search box takes any text and finds only the passenger whose name is exactly that
    // text: wildcards, quotes and SQL are never interpreted.
    void searchedTextIsMatchedExactly_data()
    {
        QTest::addColumn<QString>("searched");
        QTest::addColumn<int>("found"); // Codigo, 0: nobody
        QTest::newRow("percent alone") << "%" << 0;
        // As a LIKE pattern this would match any three-letter name ending in "na"; as plain text
        // it matches nobody.
        QTest::newRow("underscore") << "_na" << 0;
        QTest::newRow("percent in a name") << "100%" << 4;
        QTest::newRow("quote") << "O'Brien" << 5;
        QTest::newRow("SQL stored as a name") << "'; DROP TABLE pasajero; --" << 6;
        QTest::newRow("SQL that would match all") << "' OR '1'='1" << 0;
        QTest::newRow("like pattern") << "Ana%" << 0;
        QTest::newRow("underscore in a name") << "Ana_Mar\u00EDa" << 7;
        QTest::newRow("combining accent and emoji") << "Jose\u0301 \U0001F680" << 8;
        QTest::newRow("tab and line break") << "Ana\tPaz\nRuiz" << 9;
        // The search box does not have the fifty-character limit: all 300 signs must still be in
        // it.
        QTest::newRow("longer than any name") << QString(300, QLatin1Char('%')) << 0;
    }
    void searchedTextIsMatchedExactly()
    {
        QFETCH(QString, searched);
        QFETCH(int, found);
        // Added after the three passengers of the fixture, these get Codigo 4 to 9 in this order,
        // which the "found" column relies on.
        m_f->reg.addRows({{"100%", "", "", {}, "", "", ""},
                          {"O'Brien", "", "", {}, "", "", ""},
                          {"'; DROP TABLE pasajero; --", "", "", {}, "", "", ""},
                          {QStringLiteral("Ana_Mar\u00EDa"), "", "", {}, "", "", ""},
                          {QStringLiteral("Jose\u0301 \U0001F680"), "", "", {}, "", "", ""},
                          {QStringLiteral("Ana\tPaz\nRuiz"), "", "", {}, "", "", ""}});
        // A known starting point: a search that finds nobody must leave the table on Codigo 1.
        m_f->module->tPasajero->first();
        ModalBoxWatcher boxes;
        QString inTheBox;
        m_f->search([&](QWidget* dialog) {
            QLineEdit* name = edit(dialog, "txtNombre");
            paste(name, searched);
            inTheBox = name->text();
            QTest::keyClick(name, Qt::Key_B, Qt::AltModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        QCOMPARE(inTheBox, searched);
        QCOMPARE(boxes.texts(),
                 found ? QStringList()
                       : QStringList{"No se ha encontrado ningún pasajero con el nombre especificado."});
        QCOMPARE(m_f->currentCodigo(), found ? found : 1);
        // Three and six rows, all still there, so neither the stored nor the searched SQL was run.
        QCOMPARE(m_f->reg.rowCount(), 9);
    }

    void typedDate_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("stored"); // invalid: refused
        QTest::newRow("31 April") << "31/04/2024" << QDate();
        QTest::newRow("29 February, common year") << "29/02/2023" << QDate();
        QTest::newRow("29 February, leap year") << "29/02/2024" << QDate(2024, 2, 29);
        QTest::newRow("zeros") << "00/00/0000" << QDate();
        QTest::newRow("day zero") << "0/5/2024" << QDate();
        QTest::newRow("five-digit year") << "1/5/20240" << QDate();
        // Blanks alone are refused like any wrong date, not taken as an empty one.
        QTest::newRow("blanks only") << "   " << QDate();
        QTest::newRow("blanks around") << "  1/5/2024  " << QDate(2024, 5, 1);
        QTest::newRow("blanks inside") << "1 / 5 / 2024" << QDate(2024, 5, 1);
        QTest::newRow("sign") << "-1/5/2024" << QDate();
        QTest::newRow("trailing text") << "1/5/2024 x" << QDate();
        QTest::newRow("SQL") << "1/5/2024'; --" << QDate();
    }
    void typedDate()
    {
        QFETCH(QString, typed);
        QFETCH(QDate, stored);
        const qint64 before = m_f->highestCodigo();
        ModalBoxWatcher boxes;
        m_f->add([&](QWidget* dialog) {
            fillValid(dialog, aereo());
            QLineEdit* date = edit(dialog, "txtFV");
            type(date, typed);
            // Leaving the edit is what triggers the date check, before any attempt to save.
            QTest::keyClick(date, Qt::Key_Tab);
            if (!stored.isValid()) {
                // The message and the return of the focus come through the event loop, so both are
                // waited for. The message quotes the text as typed, and the edit keeps it for
                // correction.
                QTRY_COMPARE(boxes.count(), 1);
                QCOMPARE(boxes.last().text, QStringLiteral("'%1' is not a valid date.").arg(typed));
                QTRY_VERIFY(date->hasFocus());
                QCOMPARE(date->text(), typed);
                QTest::keyClick(date, Qt::Key_Escape); // the operator gives up
                return;
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
        });
        if (stored.isValid()) {
            QCOMPARE(boxes.count(), 0);
            QCOMPARE(m_f->highestCodigo(), before + 1);
            QCOMPARE(storedText(m_f->reg.filePath(), "Fecha_viaje", before + 1).toString(),
                     stored.toString(Qt::ISODate));
        } else {
            QCOMPARE(m_f->highestCodigo(), before);
        }
        // Saved or given up, the table must be out of its insert state again.
        QCOMPARE(m_f->module->tPasajero->state(), qm::TableState::Browse);
    }
};

// The dialogs are widgets, so this needs the main that creates a QApplication, which exists before
// initTestCase() runs.
QTEST_MAIN(TestBadInput)
#include "test_bad_input.moc"
