// tsdata: start here.
//
// One include gives a C++ program the library's public face:
//
//   - ts::startup(argc, argv) prepares the runtime (the error block, the
//     program's arguments, the INIT procedures that make Application and
//     app_data). Call it once, first, before any other call.
//   - ts::DataSet, a typed handle over a dataset object: open, walk, read and
//     write fields by name, edit, filter, sort, export rows (framework/dataset.h).
//   - ts::Item, the runtime's value (NIL, logical, number, text, date, array,
//     hash, codeblock, object), with ts::Array for rows (runtime/item.h,
//     runtime/array.h).
//   - ts::send(object, "Message", {args}) and ts::callFunction("NAME", {args}):
//     every message and function of the library by name (runtime/object.h,
//     runtime/functions.h).
//   - ts::RuntimeError: what a runtime error raised under the default error
//     block becomes in C++ (runtime/error.h).
//
// Threads: nothing in the library may be used from two threads at once, and
// the runtime starts no threads of its own. Every value, object, dataset,
// work area and setting belongs to one runtime per process, and that runtime
// to the thread that called ts::startup: make every call from that thread.
// A program that wants parallel work runs it in several processes, each with
// its own runtime; they share DBF tables through the drivers' record and file
// locks, and SQLite and MariaDB data through those engines' own locking.
//
// Link with the CMake target tsdata::tsdata (find_package(tsdata)) or
// with `pkg-config --cflags --libs tsdata`; no special linker flags are needed.
#pragma once

#include "framework/dataset.h"
#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/item.h"
#include "runtime/object.h"
#include "runtime/startup.h"
