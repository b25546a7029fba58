// Bad input through the real dialogs, opened from the main window as the operator opens them:
// whatever is pasted or typed is stored exactly as shown, cut to fifty characters only at the
// end of a whole character (never half an emoji, never a letter without its accent), or refused
// with the message the rules give. Texts that look like SQL are only texts.
#include "ModalBoxWatcher.h"
#include "TempRegister.h"
#include "UnidadAgregarPasajero.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/ComponentRegistry.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/BoundEdit.h"
#include "widgets/DropDownList.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <sqlite3.h>

using qmtest::ModalBoxWatcher;

namespace {

const QString Aereo = QStringLiteral("Aéreo");
const QString Terrestre = QStringLiteral("Terrestre");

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
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db, QStringLiteral("SELECT %1 FROM pasajero WHERE Codigo = ?").arg(column).toUtf8().constData(), -1,
        &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, codigo);
    QVariant value;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                  sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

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

class TestBadInput : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qm::Application> m_app;
    std::unique_ptr<TempRegister> m_register;
    std::unique_ptr<Tmd> m_md;
    QPointer<TformMenuPrincipal> m_main;

    static QLineEdit* edit(QWidget* dialog, const QString& name)
    {
        return dialog->findChild<QLineEdit*>(name);
    }

    // Presses bAgregar and runs script inside the dialog's modal loop.
    void add(const std::function<void(QWidget*)>& script)
    {
        bool ran = false;
        qmtest::whenModal<TformAgregarPasajero>([&](TformAgregarPasajero* dialog) {
            ran = true;
            QPointer<TformAgregarPasajero> guard(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            script(dialog);
            if (guard && guard->isVisible()) {
                guard->close();
            }
        });
        QTest::mouseClick(m_main->findChild<QPushButton*>(QStringLiteral("bAgregar")), Qt::LeftButton);
        QVERIFY(ran);
        QTRY_COMPARE(formAgregarPasajero, nullptr);
    }

    // Replaces the edit's text with the clipboard's, as Ctrl+A, Ctrl+V do.
    static void paste(QLineEdit* edit, const QString& text)
    {
        edit->setFocus(Qt::TabFocusReason);
        QApplication::clipboard()->setText(text);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }

    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }

    static void choose(QWidget* dialog, const QString& medium)
    {
        auto* list = dialog->findChild<qm::DropDownList*>(QStringLiteral("txtMedioT"));
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, medium == Aereo ? Qt::Key_Home : Qt::Key_End);
    }

    // A complete passenger; `medium` decides which carrier input is open.
    static void fillValid(QWidget* dialog, const QString& medium)
    {
        type(edit(dialog, "txtPasajero"), QStringLiteral("Ana"));
        type(edit(dialog, "txtCO"), QStringLiteral("Lima"));
        type(edit(dialog, "txtCD"), QStringLiteral("Cusco"));
        type(edit(dialog, "txtFV"), QStringLiteral("1/5/2024"));
        choose(dialog, medium);
        type(edit(dialog, medium == Aereo ? "txtLinea" : "txtEmpresaT"), QStringLiteral("Sol"));
    }

    qint64 highestCodigo() const
    {
        return m_register->value(QStringLiteral("SELECT coalesce(max(Codigo), 0) FROM pasajero"))
            .toLongLong();
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        m_app = std::make_unique<qm::Application>();
        m_app->setTitle(QStringLiteral("Quelmora"));
    }

    void init()
    {
        m_register = std::make_unique<TempRegister>(3);
        m_md = std::make_unique<Tmd>();
        md = m_md.get();
        qm::ComponentRegistry::instance().registerModule(m_md.get());
        m_register->openWith(m_md->tPasajero);
        m_main = m_app->createForm(formMenuPrincipal);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowActive(m_main));
    }

    void cleanup()
    {
        delete m_main;
        m_md.reset();
        md = nullptr;
        m_register.reset();
    }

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
        QTest::newRow("emoji past the limit") << "txtCO" << QStringLiteral("a") + repeated(rocket, 60)
                                              << QStringLiteral("a") + repeated(rocket, 49);
        QTest::newRow("accent at the limit") << "txtCD" << x49 + QStringLiteral("e\u0301zz") << x49;
        QTest::newRow("skin tone at the limit")
            << "txtPasajero" << x49 + QStringLiteral("\U0001F44D\U0001F3FD") << x49;
        QTest::newRow("flags") << "txtLinea" << repeated(flag, 30) << repeated(flag, 25);
        QTest::newRow("joined emoji") << "txtEmpresaT" << repeated(family, 12) << repeated(family, 10);
        QTest::newRow("combining accents within the limit")
            << "txtPasajero" << QStringLiteral("Jose\u0301 Nu\u0301n\u0303ez \U0001F680")
            << QStringLiteral("Jose\u0301 Nu\u0301n\u0303ez \U0001F680");
        QTest::newRow("control characters") << "txtCO" << QStringLiteral("Ana\tMar\u00EDa\u0001\u001B\u007F")
                                            << QStringLiteral("Ana\tMar\u00EDa\u0001\u001B\u007F");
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
        const qint64 before = highestCodigo();
        ModalBoxWatcher boxes;
        QString shown;
        add([&](QWidget* dialog) {
            fillValid(dialog, input == QLatin1String("txtEmpresaT") ? Terrestre : Aereo);
            QLineEdit* target = edit(dialog, input);
            paste(target, pasted);
            shown = target->text();
            QTest::keyClick(target, Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
        });
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY2(!hasLoneSurrogate(shown), "the edit holds half a character");
        QCOMPARE(shown, stored);
        QCOMPARE(highestCodigo(), before + 1);
        QCOMPARE(storedText(m_register->filePath(), columns.value(input), before + 1).toString(), stored);
        QCOMPARE(m_register->rowCount(), 4);
    }

    // A paste into the middle of a text near the limit keeps what follows the cursor.
    void pasteIntoTheMiddleKeepsTheRest()
    {
        ModalBoxWatcher boxes;
        QString shown;
        add([&](QWidget* dialog) {
            fillValid(dialog, Aereo);
            QLineEdit* name = edit(dialog, "txtPasajero");
            type(name, QString(20, QLatin1Char('a')) + QString(25, QLatin1Char('z')));
            name->setCursorPosition(20);
            QApplication::clipboard()->setText(repeated(QStringLiteral("😀"), 10));
            QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
            shown = name->text();
            QCOMPARE(name->cursorPosition(), 30);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
        });
        QCOMPARE(boxes.count(), 0);
        const QString expected = QString(20, QLatin1Char('a')) + repeated(QStringLiteral("\U0001F600"), 5) +
                                 QString(25, QLatin1Char('z'));
        QCOMPARE(shown, expected);
        QCOMPARE(m_md->tPasajeroNombre_pasajero->text(), expected);
    }

    // A name stored with more UTF-16 units than the field has characters (emoji) is shown whole
    // in a bound edit, and a change elsewhere in it keeps the rest.
    void storedEmojiNameIsShownWholeAndKept()
    {
        const QString name = repeated(QStringLiteral("\U0001F680"), 30);
        m_register->execute(QStringLiteral("UPDATE pasajero SET Nombre_pasajero = ? WHERE Codigo = 1"),
                            {name});
        m_md->tPasajero->first();
        QWidget window;
        auto* edit = new qm::BoundEdit(&window);
        edit->bindTo(m_md->dbtPasajero);
        edit->setDataField(QStringLiteral("Nombre_pasajero"));
        auto* other = new QLineEdit(&window);
        other->move(0, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(edit->text(), name);

        edit->setFocus(Qt::TabFocusReason);
        edit->setCursorPosition(int(edit->text().size()));
        QTest::keyClick(edit, Qt::Key_Backspace);
        other->setFocus(Qt::TabFocusReason);
        m_md->tPasajero->post();
        QCOMPARE(storedText(m_register->filePath(), "Nombre_pasajero", 1).toString(),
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
        QTest::newRow("precomposed letter")
            << x49 + QStringLiteral("\u00E9z") << x49 + QStringLiteral("\u00E9");
    }
    void fieldCutsAtTheEndOfAWholeCharacter()
    {
        QFETCH(QString, written);
        QFETCH(QString, kept);
        m_md->tPasajero->insert();
        m_md->tPasajeroNombre_pasajero->setText(written);
        QCOMPARE(m_md->tPasajeroNombre_pasajero->text(), kept);
        m_md->tPasajero->cancel();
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
        const qint64 before = highestCodigo();
        ModalBoxWatcher boxes;
        add([&](QWidget* dialog) {
            fillValid(dialog, Aereo);
            QLineEdit* date = edit(dialog, "txtFV");
            type(date, typed);
            QTest::keyClick(date, Qt::Key_Tab);
            if (!stored.isValid()) {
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
            QCOMPARE(highestCodigo(), before + 1);
            QCOMPARE(storedText(m_register->filePath(), "Fecha_viaje", before + 1).toString(),
                     stored.toString(Qt::ISODate));
        } else {
            QCOMPARE(highestCodigo(), before);
        }
        QCOMPARE(m_md->tPasajero->state(), qm::TableState::Browse);
    }
};

QTEST_MAIN(TestBadInput)
#include "test_bad_input.moc"
