#pragma once

#include "protocol/wire_format.h"

#include <QCoreApplication>
#include <QString>

#include <array>

namespace Catalogue {

struct ListColumn
{
    const char *caption; // source text, UTF-8; shown through columnCaption()
    qint16 width;        // pixels; 0 hides the column, which still holds its texts
};

// The resource list's columns, one per record field in wire order. The four visible widths add
// up to the list's width.
inline constexpr std::array<ListColumn, Protocol::ColumnCount> ListColumns = {{
    {QT_TRANSLATE_NOOP("ResourceList", "分类"), 110},
    {QT_TRANSLATE_NOOP("ResourceList", "标题"), 285},
    {QT_TRANSLATE_NOOP("ResourceList", "密码"), 90},
    {QT_TRANSLATE_NOOP("ResourceList", "收录时间"), 140},
    {QT_TRANSLATE_NOOP("ResourceList", "下载地址"), 0},
    {QT_TRANSLATE_NOOP("ResourceList", "id"), 0},
    {QT_TRANSLATE_NOOP("ResourceList", "浏览地址"), 0},
}};

// A column's caption in the user's language.
inline QString columnCaption(std::size_t column)
{
    return QCoreApplication::translate("ResourceList", ListColumns.at(column).caption);
}

} // namespace Catalogue
