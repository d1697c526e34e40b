// The data generator the benchmark workloads share, reproduced byte for byte
// so that check values (counts, sums, CRCs) match the reference figures: one
// LCG per stream, eight draws per row, always all eight.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rdd/workarea.h"
#include "runtime/array.h"
#include "runtime/datetime.h"
#include "runtime/item.h"

namespace ts::bench {

// s = (1664525 * s + 1013904223) mod 2^32; Rnd(n) = s * n >> 32.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : s_(seed) {}
    uint32_t rnd(uint32_t n) {
        s_ = 1664525u * s_ + 1013904223u;
        return uint32_t((uint64_t(s_) * n) >> 32);
    }

private:
    uint32_t s_;
};

constexpr uint32_t kRowSeed = 12345;
constexpr uint32_t kSeekSeed = 1001;
constexpr uint32_t kGotoSeed = 2002;

struct Row {
    int64_t id = 0;
    std::string name;       // unpadded
    std::string city;       // unpadded
    uint32_t cityIndex = 0; // its place in the list of cities
    int64_t amountCents = 0;
    int32_t born = 0;       // Julian day
    bool active = false;
    std::string notes;
};

class RowGenerator {
public:
    explicit RowGenerator(uint32_t seed = kRowSeed) : lcg_(seed) {}

    void next(Row& r) {
        static const char* const kFirst[40] = {
            "Maria", "Jose", "Antonio", "Carmen", "Manuel", "Ana", "Francisco", "Laura", "David", "Isabel",
            "Juan", "Marta", "Javier", "Elena", "Daniel", "Lucia", "Carlos", "Paula", "Miguel", "Sara",
            "Rafael", "Cristina", "Pedro", "Raquel", "Pablo", "Andrea", "Alejandro", "Beatriz", "Luis", "Silvia",
            "Sergio", "Rosa", "Jorge", "Pilar", "Alberto", "Nuria", "Fernando", "Irene", "Alvaro", "Teresa"};
        static const char* const kLast[60] = {
            "Garcia", "Rodriguez", "Gonzalez", "Fernandez", "Lopez", "Martinez", "Sanchez", "Perez", "Gomez",
            "Martin", "Jimenez", "Ruiz", "Hernandez", "Diaz", "Moreno", "Munoz", "Alvarez", "Romero", "Alonso",
            "Gutierrez", "Navarro", "Torres", "Dominguez", "Vazquez", "Ramos", "Gil", "Ramirez", "Serrano",
            "Blanco", "Molina", "Morales", "Suarez", "Ortega", "Delgado", "Castro", "Ortiz", "Rubio", "Marin",
            "Sanz", "Nunez", "Iglesias", "Medina", "Garrido", "Cortes", "Castillo", "Santos", "Lozano",
            "Guerrero", "Cano", "Prieto", "Mendez", "Cruz", "Calvo", "Gallego", "Vidal", "Leon", "Marquez",
            "Herrera", "Pena", "Flores"};
        static const char* const kCity[24] = {
            "Madrid", "Barcelona", "Valencia", "Sevilla", "Zaragoza", "Malaga", "Murcia", "Palma",
            "Bilbao", "Alicante", "Cordoba", "Valladolid", "Vigo", "Gijon", "Granada", "Oviedo",
            "Merida", "Santander", "Pamplona", "Almeria", "Burgos", "Salamanca", "Leon", "Cadiz"};
        static const int32_t kBase = dt::julian(1940, 1, 1);

        uint32_t f = lcg_.rnd(40), l = lcg_.rnd(60), num = lcg_.rnd(100000), c = lcg_.rnd(24);
        uint32_t a = lcg_.rnd(200000), d = lcg_.rnd(25000), act = lcg_.rnd(100), m = lcg_.rnd(400);
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%05u", num);
        r.id = ++count_;
        r.name.assign(kFirst[f]).append(" ").append(kLast[l]).append(" ").append(suffix);
        r.city.assign(kCity[c]);
        r.cityIndex = c;
        r.amountCents = int64_t(a) - 50000;
        r.born = kBase + int32_t(d);
        r.active = act < 70;
        r.notes.clear();
        if (m >= 100) {
            std::string unit = "Note for " + r.name + ". ";
            while (r.notes.size() < m) r.notes += unit;
            r.notes.resize(m);
        }
    }

private:
    Lcg lcg_;
    int64_t count_ = 0;
};

// The memory rows of workload 2: an array of n arrays {ID, NAME, CITY,
// AMOUNT, BORN, ACTIVE}; AMOUNT has 2 decimals.
// A row's CITY is the list's text, as the reference's rows take it from its
// list: the rows share the 24 texts.
inline Item memoryRows(size_t n) {
    RowGenerator gen;
    Row r;
    std::vector<Item> cities;
    Item rows = Array::make(n);
    for (size_t i = 0; i < n; ++i) {
        gen.next(r);
        if (r.cityIndex >= cities.size()) cities.resize(r.cityIndex + 1);
        Item& city = cities[r.cityIndex];
        if (city.isNil()) city = Item::string(r.city);
        rows.arr()[i] = Array::of({Item::integer(r.id), Item::string(r.name), city,
                                   Item::number(double(r.amountCents) / 100.0, -1, 2), Item::date(r.born),
                                   Item::logical(r.active)});
    }
    return rows;
}

// Milliseconds since `start`.
// Row r as the workload's DBF record, into the current record of a.
inline void putRow(rdd::WorkArea& a, const Row& r) {
    a.putField(0, Item::integer(r.id));
    a.putField(1, Item::string(r.name));
    a.putField(2, Item::string(r.city));
    a.putField(3, Item::number(double(r.amountCents) / 100.0, 10, 2));
    a.putField(4, Item::date(r.born));
    a.putField(5, Item::logical(r.active));
    a.putField(6, Item::string(r.notes));
}

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ts::bench
