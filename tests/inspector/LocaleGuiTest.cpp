// Numbers in the inspector read and write the same under a locale with a decimal comma: the
// process runs under de_DE (built for the test with localedef) and Qt's default locale is German.
#include "InspectorTestSupport.h"

#include "inspector/InspectorHeader.h"
#include "uikit/InfoRow.h"

#include <QLabel>
#include <QLocale>
#include <QProcess>

#include <clocale>
#include <cstdio>
#include <cstdlib>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class LocaleTest : public InspectorTest {
protected:
    // Builds de_DE.UTF-8 into the test's folder and switches the process to it.
    void useGermanNumbers() {
        const QString folder = QString::fromStdString(dir().string());
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                         folder + QStringLiteral("/de_DE.UTF-8")});
        ASSERT_TRUE(localedef.waitForFinished(60000));
        ::setenv("LOCPATH", folder.toLocal8Bit().constData(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        char printed[16];
        std::snprintf(printed, sizeof printed, "%.1f", 1.5);
        ASSERT_STREQ(printed, "1,5");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~LocaleTest() override {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        QLocale::setDefault(QLocale::c());
    }
};

} // namespace

TEST_F(LocaleTest, NumbersUseAPointWhateverTheLocale) {
    useGermanNumbers();
    addAndWait(fileURL(writeBoxGLB(dir() / "box.glb", {0, 0, 0}, {0.5f, 1, 0.25f})));
    model->select({model->items().first().id}, false);
    panel->sync();
    EXPECT_EQ(find<InspectorHeader>(QStringLiteral("inspectorHeader"))->detail()->text(),
              QStringLiteral("0.50 × 1.00 × 0.25 m (W × H × D)"));
    // Typed with a comma or a point, the value is the same and shows with a point.
    auto* scale = find<NumberRow>(QStringLiteral("scale"));
    type(scale->number(), QStringLiteral("1,5"));
    EXPECT_FLOAT_EQ(model->items().first().scale, 1.5f);
    EXPECT_EQ(find<NumberRow>(QStringLiteral("scale"))->number()->field()->text(), QStringLiteral("1.500"));
    type(find<NumberRow>(QStringLiteral("scale"))->number(), QStringLiteral("2.25"));
    EXPECT_FLOAT_EQ(model->items().first().scale, 2.25f);

    model->select({}, false);
    editor.setPage(ScenePage::camera);
    type(find<NumberRow>(QStringLiteral("focalLength"))->number(), QStringLiteral("24"));
    EXPECT_EQ(find<InfoRow>(QStringLiteral("fieldOfView"))->value(), QStringLiteral("53.1° vertical"));
}
