#pragma once

// The main window's list and address list, set up and sized as it sets them up, on screen.

#include "catalogue/address_list.h"
#include "catalogue/list_columns.h"
#include "catalogue/resource_list.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace BenchSupport {

struct ListPage
{
    ListPage()
    {
        list.SetUp();
        for (qsizetype i = 0; i < int(Protocol::ColumnCount); ++i)
            list.AddColumn(qint16(i), Catalogue::columnCaption(std::size_t(i)),
                           Catalogue::ListColumns[std::size_t(i)].width, 0);
        list.setFullRowSelect(true);
        list.setViewStyle(1);
        list.setGridLines(true);
        list.setHeaderVisible(true);
        list.setAlternatingRows(true);
        list.setMultiSelect(false);
        list.setBackgroundColour(0xFFFFFF);
        list.resize(625, 198);
        list.show();
        addresses.resize(10, 16);
        addresses.show();
        QCoreApplication::processEvents();
    }

    // Both are on screen in the window, so both are painted.
    void paint()
    {
        benchmark::DoNotOptimize(list.grab());
        benchmark::DoNotOptimize(addresses.grab());
    }

    ResourceList list;
    AddressList addresses;
};

} // namespace BenchSupport
