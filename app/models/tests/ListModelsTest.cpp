// The selection lists under Qt's model checker: rows, order and roles read
// from loaded bundles and the current selection, and resets on new bundles.
#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <memory>

#include <gtest/gtest.h>

#include "AlgorithmLoader.h"
#include "AlgorithmModel.h"
#include "BundlePaths.h"
#include "ModelTypes.h"
#include "OptionModel.h"
#include "RunInfo.h"
#include "SensorModel.h"

namespace Halvex {
namespace {

using Testing::bundlePath;
using Role = AlgorithmModelBase::Role;

// The three lists over one loader and selection, each watched by the checker,
// which aborts the test program on the first inconsistency it sees.
struct Lists {
  Lists(const AlgorithmLoader& loader, const RunInfo& runInfo)
      : algorithms(loader, runInfo), sensors(loader, runInfo), options(loader, runInfo) {}

  // The models stand before the checkers, which take their addresses: members are built in this
  // order and destroyed in reverse, so no checker outlives its model.
  AlgorithmModel algorithms;
  SensorModel sensors;
  OptionModel options;
  QAbstractItemModelTester algorithmsChecker{&algorithms, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QAbstractItemModelTester sensorsChecker{&sensors, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QAbstractItemModelTester optionsChecker{&options, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Reads one role of every row from top to bottom, so a comparison covers the number of rows and
// their order as well as the texts.
QStringList column(const QAbstractItemModel& model, int role) {
  QStringList texts;
  for (int row = 0; row < model.rowCount(); ++row) {
    texts.append(model.data(model.index(row, 0), role).toString());
  }
  return texts;
}

// Builds an expected entry in the four-part form OptionModel gives for each value; the last part
// is the option's position, not its row.
QVariantList value(const char* name, const char* description, const char* parb, uint option) {
  return {QString(name), QString(description), QString(parb), option};
}

// Loads the "lists" bundle before each test but chooses nothing, so a test has to select the
// product and then the sensor itself.
class ListModels : public testing::Test {
 protected:
  void SetUp() override { loader.loadResource(bundlePath("lists")); }

  // Must stay above runInfo, whose initialiser takes the loader.
  AlgorithmLoader loader;
  RunInfo runInfo{loader, nullptr};
};

// Uses no fixture, since that would load a bundle. The checkers also run here, over models without
// a single row.
TEST(ListModelsWithoutBundles, AreEmpty) {
  AlgorithmLoader loader;
  RunInfo runInfo(loader, nullptr);
  Lists lists(loader, runInfo);
  for (const AlgorithmModelBase* model :
       std::initializer_list<const AlgorithmModelBase*>{&lists.algorithms, &lists.sensors, &lists.options}) {
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->size(), 0);
  }
}

// The lists are made before anything is chosen and the same objects are read after each choice,
// which shows that they follow the selection without a reset.
TEST_F(ListModels, RowsFollowTheSelectionInNameOrder) {
  Lists lists(loader, runInfo);
  EXPECT_EQ(column(lists.algorithms, Role::NameRole), QStringList({"Zeta 2.0"}));
  EXPECT_EQ(column(lists.algorithms, Role::DescriptionRole),
            QStringList({"Lists whose file order is not their name order"}));
  EXPECT_EQ(lists.sensors.size(), 0);  // no product chosen yet

  ASSERT_TRUE(runInfo.setAlgorithm("Zeta 2.0"));
  EXPECT_EQ(column(lists.sensors, Role::NameRole), QStringList({"Ceiling", "Wall"}));
  EXPECT_EQ(column(lists.sensors, Role::DescriptionRole), QStringList({"Mounted on a ceiling", "Mounted on a wall"}));
  EXPECT_EQ(lists.options.size(), 0);  // no sensor chosen yet

  ASSERT_TRUE(runInfo.setSensor("Wall"));
  // "connection" has a single value: fixed, not offered.
  EXPECT_EQ(column(lists.options, Role::NameRole), QStringList({"angle", "extras", "sensitivity"}));
  EXPECT_EQ(column(lists.options, Role::DescriptionRole),
            QStringList({"Field of view", "Nothing to choose yet", "How eager it is"}));
  // Worth its own check: rowCount() takes the number from the sensor's parametersSize(), while
  // data() filters the options itself, so the two must agree.
  EXPECT_EQ(lists.options.size(), 3);
}

TEST_F(ListModels, OptionValuesComeInFileOrderWithTheirIdentity) {
  ASSERT_TRUE(runInfo.setAlgorithm("Zeta 2.0"));
  ASSERT_TRUE(runInfo.setSensor("Wall"));
  Lists lists(loader, runInfo);
  // "angle" is row 0 by name but has position 3, so row and position must not be mixed up. "wide"
  // before "narrow" proves file order, as sorting by name would swap them.
  const QVariantList angle{value("wide", "", "wide.parb", 3), value("narrow", "", "narrow.parb", 3)};
  const QVariantList sensitivity{value("high", "Reacts to breathing", "high.parb", 0),
                                 value("low", "", "low.parb", 0),
                                 value("auto", "Chosen by the module", "auto.parb", 0)};
  // data() answers both value roles in one branch, so the same entries are expected twice.
  for (const int role : {Role::ValuesRole, Role::ValueDescriptionsRole}) {
    EXPECT_EQ(lists.options.data(lists.options.index(0, 0), role).toList(), angle);
    // "extras" has no values at all. It still gets a row, because only options with exactly one
    // value are left out.
    EXPECT_EQ(lists.options.data(lists.options.index(1, 0), role).toList(), QVariantList());
    EXPECT_EQ(lists.options.data(lists.options.index(2, 0), role).toList(), sensitivity);
  }
  // The option's position travels as an unsigned number.
  const QVariant position = lists.options.data(lists.options.index(0, 0), Role::ValuesRole).toList()[0].toList()[3];
  // QVariant converts between number types when comparing, so the list comparisons above would
  // also accept a signed position.
  EXPECT_EQ(position.userType(), QMetaType::UInt);
}

TEST_F(ListModels, MissingRowsAndUnknownRolesGiveEmptyValues) {
  ASSERT_TRUE(runInfo.setAlgorithm("Zeta 2.0"));
  ASSERT_TRUE(runInfo.setSensor("Wall"));
  Lists lists(loader, runInfo);
  for (const QAbstractItemModel* model :
       std::initializer_list<const QAbstractItemModel*>{&lists.algorithms, &lists.sensors, &lists.options}) {
    // A list model returns an invalid index for a row it does not have, so data() sees row -1 here
    // and takes the branch for negative rows.
    const QModelIndex pastTheEnd = model->index(0, 0).siblingAtRow(model->rowCount());
    // The value roles are unknown to the product and sensor lists.
    std::vector<int> unknownRoles{Qt::UserRole + 9};
    if (model != &lists.options) {
      unknownRoles.insert(unknownRoles.end(), {Role::ValuesRole, Role::ValueDescriptionsRole});
    }
    // The existing row 0 is tried too: there the empty value comes from the default case of
    // describe() instead of the row check.
    for (const QModelIndex& index : {pastTheEnd, model->index(0, 0)}) {
      for (const int role : unknownRoles) {
        const QVariant unknown = model->data(index, role);
        // The type is checked besides the emptiness, because an invalid QVariant would also
        // convert to an empty text.
        EXPECT_EQ(unknown.userType(), QMetaType::QString) << role;
        EXPECT_TRUE(unknown.toString().isEmpty()) << role;
      }
    }
    const QVariant name = model->data(pastTheEnd, Role::NameRole);
    EXPECT_EQ(name.userType(), QMetaType::QString);
    EXPECT_TRUE(name.toString().isEmpty());
  }
  // The options fill rows 0 to 2, so 3 is the first row beyond them. Unlike the other lists, this
  // one names the value roles and must answer with an empty list.
  const QModelIndex pastTheEnd = lists.options.index(0, 0).siblingAtRow(3);
  EXPECT_EQ(lists.options.data(pastTheEnd, Role::ValuesRole), QVariant(QVariantList()));
  EXPECT_EQ(lists.options.data(pastTheEnd, Role::ValueDescriptionsRole), QVariant(QVariantList()));
}

// Qt::UserRole is 256, so the roles run from 257 to 260. Numbers and names are written out instead
// of taken from the enum, so that a reordered role or changed spelling fails here; QML delegates
// find roles by these names.
TEST_F(ListModels, RoleNamesAreTheInterfaceTables) {
  Lists lists(loader, runInfo);
  const QHash<int, QByteArray> algorithm{{257, "algorithmName"}, {258, "algorithmDescription"}};
  const QHash<int, QByteArray> sensor{{257, "sensorName"}, {258, "sensorDescription"}};
  const QHash<int, QByteArray> option{
      {257, "optionName"}, {258, "optionDescription"}, {259, "optionValues"}, {260, "optionValusDescriptions"}};
  EXPECT_EQ(lists.algorithms.roleNames(), algorithm);
  EXPECT_EQ(lists.sensors.roleNames(), sensor);
  EXPECT_EQ(lists.options.roleNames(), option);
}

TEST_F(ListModels, EveryAlgorithmAddedResetsEveryModel) {
  ASSERT_TRUE(runInfo.setAlgorithm("Zeta 2.0"));
  ASSERT_TRUE(runInfo.setSensor("Wall"));
  Lists lists(loader, runInfo);
  // QSignalSpy is a QObject and can be neither copied nor moved, hence the pointers in the
  // vectors.
  std::vector<std::unique_ptr<QSignalSpy>> sizes;
  std::vector<std::unique_ptr<QSignalSpy>> resets;
  for (AlgorithmModelBase* model :
       std::initializer_list<AlgorithmModelBase*>{&lists.algorithms, &lists.sensors, &lists.options}) {
    sizes.push_back(std::make_unique<QSignalSpy>(model, &AlgorithmModelBase::sizeChanged));
    resets.push_back(std::make_unique<QSignalSpy>(model, &QAbstractItemModel::modelReset));
  }

  loader.loadResource(LUMORA_PRODUCTS_BUNDLE);  // two more products

  for (size_t model = 0; model < sizes.size(); ++model) {
    // Two signals for one loadResource() call: the lists reset once per product added, not once
    // per bundle.
    EXPECT_EQ(sizes[model]->count(), 2) << model;
    EXPECT_EQ(resets[model]->count(), 2) << model;
  }
  EXPECT_EQ(column(lists.algorithms, Role::NameRole), QStringList({"Counting ", "Presence Sensing 1.2", "Zeta 2.0"}));
  // A change of the chosen product alone resets nothing: pages make new lists.
  ASSERT_TRUE(runInfo.setAlgorithm("Presence Sensing 1.2"));
  // Index 1 is the sensor list. Its rows now belong to another product, yet the count stays at the
  // two signals from loading.
  EXPECT_EQ(sizes[1]->count(), 2);
}

TEST_F(ListModels, QmlCreatesListsOverTheRegisteredSources) {
  ASSERT_TRUE(runInfo.setAlgorithm("Zeta 2.0"));
  // Stores the addresses of this fixture's members in a static that outlives the test, so another
  // test creating lists through QML must register its own sources first.
  registerModelTypes(loader, runInfo);
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQml 2.15
    import Halvex.AlgorithmModel 1.0
    import Halvex.SensorModel 1.0
    import Halvex.OptionModel 1.0
    QtObject {
      property var algorithms: AlgorithmModel {}
      property var sensors: SensorModel {}
      property var options: OptionModel {}
      property string sizes: algorithms.size + " " + sensors.size + " " + options.size
    })",
                    QUrl());
  // create() returns null if the QML text has an error. The object is declared after the engine
  // and is therefore destroyed before it.
  std::unique_ptr<QObject> lists(component.create());
  ASSERT_NE(lists, nullptr) << component.errorString().toStdString();
  // One product, its two sensors, and no options because no sensor is chosen.
  EXPECT_EQ(lists->property("sizes").toString(), "1 2 0");

  loader.loadResource(LUMORA_PRODUCTS_BUNDLE);
  // Two products join the first one; the sensor count stays at 2 because the chosen product is the
  // same.
  EXPECT_EQ(lists->property("sizes").toString(), "3 2 0");  // the binding follows sizeChanged
}

}  // namespace
}  // namespace Halvex
