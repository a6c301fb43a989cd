#pragma once

#include "protocol/wire_format.h"

#include <QStringView>

#include <array>

namespace Protocol {

struct ListColumn
{
    QStringView caption;
    qint16 width; // pixels; 0 hides the column, which still holds its texts
};

// The resource list's columns, one per record field in wire order. The four visible widths add
// up to the list's width.
inline constexpr std::array<ListColumn, ColumnCount> ListColumns = {{
    {u"分类", 110},
    {u"标题", 285},
    {u"密码", 90},
    {u"收录时间", 140},
    {u"下载地址", 0},
    {u"id", 0},
    {u"浏览地址", 0},
}};

} // namespace Protocol
