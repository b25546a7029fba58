#pragma once

// Compares the program with the model after every step: the register, its integrity, the window
// that takes input, and what that window shows.
#include <QString>

class Tmd;
class TformMenuPrincipal;

namespace soak {

class OperatorModel;
class StoredRegister;

class Checker
{
public:
    Checker(StoredRegister& file, Tmd& module, TformMenuPrincipal& main)
        : m_file(file), m_module(module), m_main(main)
    {}

    // An empty text when everything agrees; else what differs.
    QString check(const OperatorModel& model);

private:
    QString checkFile(const OperatorModel& model);
    QString checkBox(const OperatorModel& model);
    QString checkMain(const OperatorModel& model);
    QString checkGrid(const OperatorModel& model);
    QString checkDialog(const OperatorModel& model);
    QString checkTable(const OperatorModel& model);

    StoredRegister& m_file;
    Tmd& m_module;
    TformMenuPrincipal& m_main;
};

} // namespace soak
