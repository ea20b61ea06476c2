#include "KorvoTest.h"
#include "ZuFiles.h"

#include <QDir>
#include <QRegularExpression>

class TestZuFiles : public QObject
{
    Q_OBJECT

private slots:
    void dataFilePathCreatesFolder()
    {
        QCoreApplication::setOrganizationName("Velmora");
        QCoreApplication::setApplicationName("Korvo");
        const QString folder = QDir::homePath() + "/Documents/Velmora/Korvo";
        QVERIFY(!QDir(folder).exists());
        QCOMPARE(dataFilePath("state.json"), folder + "/state.json");
        QVERIFY(QDir(folder).exists());
        QCOMPARE(dataFilePath("Resources/x"), folder + "/Resources/x");
    }

    void uuidForm()
    {
        const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        const QString a = uuidString(), b = uuidString();
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        QVERIFY(a != b);
    }
};

KORVO_TEST_MAIN(TestZuFiles)
#include "tst_zufiles.moc"
