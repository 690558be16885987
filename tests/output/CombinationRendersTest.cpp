// A still batch of the sample sofa's fabric variants from two shots, with the product configurator
// behind it (its document, combinations and preparation): every image named and written as the
// batch promises, one renderer per scene, and the batch stopping at a cancel or a failure.
#include "SofaStudio.h"

#include "configurator/Combinations.h"
#include "output/FinalRenders.h"
#include "testsupport/RunTask.h"

using namespace kestrava;
using namespace kestrava::test;
namespace fs = std::filesystem;

namespace {

class CombinationRenders : public SofaStudio {};

TEST_F(CombinationRenders, EveryShotTimesEveryVariantIsNamedAndWritten) {
    ASSERT_EQ(renderCount(model->items(), 2), 4);
    const QList<SceneItem> studioItems = model->items();
    const std::optional<JobOutcome> ended = run(allShots(dir() / "renders"));
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->end, JobOutcome::End::completed) << ended->failure;
    const QStringList expected{"Glam Sofa \u2013 Front \u2013 Navy.png", "Glam Sofa \u2013 Front \u2013 Rose-Pink.png",
                               "Glam Sofa \u2013 Side-Left \u2013 Navy.png",
                               "Glam Sofa \u2013 Side-Left \u2013 Rose-Pink.png"};
    EXPECT_EQ(outputs(), expected) << "camera by camera, each camera's combinations in order";
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(filesIn(dir() / "renders"), sorted) << "no temporary file is left behind";
    for (const QString& name : expected) {
        const QImage image(QString::fromStdString((dir() / "renders").string()) + "/" + name);
        EXPECT_EQ(image.size(), QSize(40, 30)) << name.toStdString();
    }
    // The two fabrics really differ: the same shot in navy and in rose are different pictures.
    const QString folder = QString::fromStdString((dir() / "renders").string()) + "/";
    EXPECT_NE(QImage(folder + expected[0]), QImage(folder + expected[1]));
    // Each image is a scene of its own (new overrides each time): four renderers, and the studio's
    // own products are left as they were.
    EXPECT_EQ(builds, 4);
    EXPECT_EQ(model->items(), studioItems);
    EXPECT_FALSE(model->renderJobs().stillRendering());
}

TEST_F(CombinationRenders, AShotsOwnPicksHoldButForTheOptionTheCombinationVaries) {
    // The front shot keeps flat cushions of its own; the side shot was taken with plump ones.
    const QUuid sofa = model->items()[0].id;
    model->goTo(model->shotList().shots()[0]);
    products->choose(QStringLiteral("cushions"), {QStringLiteral("flat")}, sofa);
    ASSERT_TRUE(waitUntil([&] {
        return !model->rendererHost().loading() &&
               model->items()[0].configured->selections.value("cushions") == QStringList{"flat"};
    }));
    model->updateCurrentShot();
    ASSERT_EQ(model->shotList().shots()[0].look.selections.value(sofa).value("cushions"), QStringList{"flat"});

    builtOverrides.clear();
    const std::optional<JobOutcome> ended = run(allShots(dir() / "renders"));
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->end, JobOutcome::End::completed) << ended->failure;
    // Front in navy and rose, then the side in navy and rose: each with its shot's cushions, and
    // the fabric of its combination whatever fabric the shot was taken with.
    ASSERT_EQ(builtOverrides.size(), 4);
    const std::set<std::string> flat{"Cushions"};
    EXPECT_EQ(builtOverrides[0].hiddenNodes, flat);
    EXPECT_EQ(builtOverrides[1].hiddenNodes, flat);
    EXPECT_TRUE(builtOverrides[2].hiddenNodes.empty());
    EXPECT_TRUE(builtOverrides[3].hiddenNodes.empty());
    const auto withoutCushions = [&](int i) {
        GLBOverrides o = builtOverrides[i];
        o.hiddenNodes.clear();
        return o;
    };
    EXPECT_NE(withoutCushions(0), withoutCushions(1));
    EXPECT_EQ(withoutCushions(0), withoutCushions(2));
    EXPECT_EQ(withoutCushions(1), withoutCushions(3));
}

TEST_F(CombinationRenders, ReferencePicturesOfEveryCombinationComeBackWithTheirLabels) {
    // A shot whose name and a variant whose title hold "/": the labels are the rest of each file
    // name after the scene's and the shot's names.
    const Shot side = model->shotList().shots()[1];
    const QList<ReferencePicture> pictures = kestrava::testing::runTask(
        renderReferences(*model, products, side, 64, 2, true, fileURL(dir() / "refs")), std::chrono::minutes(5));
    QStringList names, labels;
    for (const ReferencePicture& picture : pictures) {
        names.append(QFileInfo(picture.url.toLocalFile()).fileName());
        labels.append(picture.label);
    }
    EXPECT_EQ(names, (QStringList{"Glam Sofa \u2013 Side-Left \u2013 Navy.png",
                                  "Glam Sofa \u2013 Side-Left \u2013 Rose-Pink.png"}));
    EXPECT_EQ(labels, (QStringList{"Navy", "Rose-Pink"}));
}

TEST_F(CombinationRenders, CancelMidBatchKeepsTheImagesDone) {
    QObject::connect(&model->renderJobs(), &RenderJobs::stillProgressChanged, [&] {
        if (model->renderJobs().stillProgress() && model->renderJobs().stillProgress()->done == 2)
            model->renderJobs().cancel();
    });
    const std::optional<JobOutcome> ended = run(allShots(dir() / "renders"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::cancelled);
    EXPECT_EQ(outputs(),
              (QStringList{"Glam Sofa \u2013 Front \u2013 Navy.png", "Glam Sofa \u2013 Front \u2013 Rose-Pink.png"}));
    EXPECT_EQ(filesIn(dir() / "renders").size(), 2);
    EXPECT_FALSE(model->error());
}

TEST_F(CombinationRenders, TheFirstFailureEndsTheBatchNamingItsImage) {
    failDownload = 3; // preparing the third image: Side/Left in navy
    const std::optional<JobOutcome> ended = run(allShots(dir() / "renders"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::failed);
    EXPECT_EQ(downloads, 3) << "nothing is prepared after the failure";
    EXPECT_EQ(outputs().size(), 2);
    EXPECT_EQ(model->error(),
              QStringLiteral("Render failed: Side/Left \u2013 Navy: Sign in to open configured products."));
}

TEST_F(CombinationRenders, IgnoringRenderPicksMakesOneImagePerShot) {
    StillJob job = allShots(dir() / "renders");
    job.ignoreBulk = true;
    const std::optional<JobOutcome> ended = run(job);
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->end, JobOutcome::End::completed) << ended->failure;
    EXPECT_EQ(outputs(), (QStringList{"Glam Sofa \u2013 Front.png", "Glam Sofa \u2013 Side-Left.png"}));
    EXPECT_EQ(builds, 1) << "both shots share the scene and so one renderer";
}

} // namespace
