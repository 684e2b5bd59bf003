// What the parser hands to the checks and the writers: the type library
// model, where each part of it was written (for messages), and the few
// spellings the model does not keep.
#pragma once

#include <vekcom/typelib.h>

#include <string>
#include <vector>

namespace vekidl {

// 1-based line and column (in bytes) of a place in the IDL text.
struct SourcePos {
    int line = 0;
    int column = 0;
};

struct Diagnostic {
    SourcePos pos;
    std::string message;
};

struct ParamSource {
    SourcePos start;  // the attribute list, or the type when there is none
    SourcePos name;
    SourcePos type;
    SourcePos defaultValue;
    bool spelledInt = false;  // `int`: VT_I4 in the model, INT in C++
};

struct FunctionSource {
    SourcePos start;
    SourcePos name;
    SourcePos result;
    SourcePos id;  // the id attribute, or start when none was written
    bool hasId = false;
    bool resultSpelledInt = false;
    std::vector<ParamSource> params;  // parallel to Function::params
};

struct InterfaceSource {
    SourcePos start;  // the interface's name
    SourcePos parent;
    bool hasUuid = false;
    std::vector<FunctionSource> functions;  // parallel to Interface::functions
};

struct CoClassSource {
    SourcePos start;  // the class's name
    bool hasUuid = false;
    std::vector<SourcePos> interfaces;  // parallel to CoClass::interfaces
};

struct ForwardDeclaration {
    std::string name;
    SourcePos pos;
};

struct Document {
    std::string path;  // as given on the command line, for messages
    vekcom::typelib::Library library;
    SourcePos libraryStart;
    bool hasLibrary = false;
    bool libraryHasUuid = false;
    std::vector<InterfaceSource> interfaces;  // parallel to Library::interfaces
    std::vector<CoClassSource> coclasses;     // parallel to Library::coclasses
    std::vector<ForwardDeclaration> forwards;
};

}  // namespace vekidl
