// A second program that uses the settings store, for tests that need another
// process reading or writing at the same time.
//   store_tool PATH get KEY
//   store_tool PATH set KEY VALUE
//   store_tool PATH set-and-hold KEY VALUE     writes, says "written", stays until stdin closes
//   store_tool PATH write-many PREFIX COUNT    COUNT writes of PREFIX<n> and of "Shared"
//   store_tool PATH write-sequence KEY COUNT   KEY = 1, 2, ... COUNT, each number said once written
#include "SettingsStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) return 2;
    try {
        SettingsStore store(args[1]);
        const QString command = args[2];
        if (command == "get") {
            std::printf("%s\n", store.Settings_Get("Tidewick", "Properties", args[3], "<missing>").toUtf8().constData());
        } else if (command == "set" && args.size() == 5) {
            store.Settings_Save("Tidewick", "Properties", args[3], args[4]);
        } else if (command == "set-and-hold" && args.size() == 5) {
            store.Settings_Save("Tidewick", "Properties", args[3], args[4]);
            std::printf("written\n");
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        } else if (command == "write-many" && args.size() == 5) {
            const int count = args[4].toInt();
            for (int i = 0; i < count; ++i) {
                store.Settings_Save("Tidewick", "Properties", args[3] + QString::number(i), QString::number(i));
                store.Settings_Save("Tidewick", "Properties", "Shared", args[3] + QString::number(i));
                if (store.Settings_Get("Tidewick", "Properties", args[3] + QString::number(i), "") != QString::number(i))
                    return 3;
            }
        } else if (command == "write-sequence" && args.size() == 5) {
            const int count = args[4].toInt();
            for (int i = 1; i <= count; ++i) {
                store.Settings_Save("Tidewick", "Properties", args[3], QString::number(i));
                std::printf("%d\n", i);
                std::fflush(stdout);
            }
        } else {
            return 2;
        }
    } catch (const StoreError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
