// The interface's page logic against stand-ins: the context objects
// "application" and "runInfo" and the models and plot items are the test's
// own, the pages are the program's compiled-in resource.
#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>
#include <QtQuickTest>

#include "J9DataType.h"
#include "StandInModels.h"
#include "StartPage.h"

// Prepares the QML engine of the test run. Qt Quick Test finds the slot by its name and signature
// through the meta-object, so neither may change.
class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral(LUMORA_QML_STANDINS "/"));
    qmlRegisterUncreatableType<Halvex::StartPage>("Halvex.StartPage", 1, 0, "StartPage", QString());
    qmlRegisterUncreatableType<Halvex::J9::DataType>("Halvex.J9.DataType", 1, 0, "J9DataType", QString());
    qmlRegisterType<StandInAlgorithmModel>("Halvex.AlgorithmModel", 1, 0, "AlgorithmModel");
    qmlRegisterType<StandInSensorModel>("Halvex.SensorModel", 1, 0, "SensorModel");
    qmlRegisterType<StandInOptionModel>("Halvex.OptionModel", 1, 0, "OptionModel");
    qmlRegisterSingletonType<StandInRows>("Halvex.StandIns", 1, 0, "StandInRows",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new StandInRows; });
    // Both objects are in place before test QML is loaded, so bindings that name them resolve from
    // the start.
    setContextObject(engine, "application", "StandInApplication.qml");
    setContextObject(engine, "runInfo", "StandInRunInfo.qml");
  }

 private:
  static void setContextObject(QQmlEngine* engine, const char* name, const char* file) {
    QQmlComponent component(engine, QUrl::fromLocalFile(QStringLiteral(LUMORA_QML_STANDINS "/") + file));
    QObject* object = component.create();
    if (object == nullptr) {
      qFatal("%s", qPrintable(component.errorString()));
    }
    // A context property does not take ownership, so the engine becomes the parent and deletes the
    // object.
    object->setParent(engine);
    engine->rootContext()->setContextProperty(QString::fromLatin1(name), object);
  }
};

int main(int argc, char** argv) {
  // The charts draw their texts through widgets.
  QApplication application(argc, argv);
  Setup setup;
  return quick_test_main_with_setup(argc, argv, "lumora_qml", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "QuickTestMain.moc"
