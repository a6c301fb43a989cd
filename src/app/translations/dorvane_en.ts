<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CatalogueAddressChoice</name>
    <message>
        <source>--server 需要 http 或 https 的地址，例如 http://catalogue.example.org:8088/ ，而不是“%1”</source>
        <translation>--server needs an http or https address, such as http://catalogue.example.org:8088/, not “%1”</translation>
    </message>
    <message>
        <source>--home-page 需要 http 或 https 的地址，而不是“%1”</source>
        <translation>--home-page needs an http or https address, not “%1”</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>显示本帮助并退出。</source>
        <translation>Show this help and exit.</translation>
    </message>
    <message>
        <source>显示版本并退出。</source>
        <translation>Show the version and exit.</translation>
    </message>
    <message>
        <source>目录服务器的地址（http 或 https），代替设置与内置的地址。</source>
        <translation>Address of the catalogue server (http or https), instead of the one in the settings or built in.</translation>
    </message>
    <message>
        <source>启动时浏览器打开的页面（http 或 https）。默认为所选服务器的根目录。</source>
        <translation>Page the browser opens at start (http or https). By default the chosen server’s root page.</translation>
    </message>
    <message>
        <source>在标准错误上输出 dorvane.* 的调试信息。</source>
        <translation>Write the dorvane.* debug messages to standard error.</translation>
    </message>
    <message>
        <source>浏览共享资源目录：翻页、按分类或标题搜索、查看资源介绍，并把下载地址交给桌面。</source>
        <translation>Browse a catalogue of shared resources: turn its pages, search it by category or title, read a resource’s description, and hand its download addresses to the desktop.</translation>
    </message>
    <message>
        <source>多余的参数：%1</source>
        <translation>Unexpected arguments: %1</translation>
    </message>
    <message>
        <source>用 dorvane --help 查看选项。</source>
        <translation>See dorvane --help for the options.</translation>
    </message>
</context>
<context>
    <name>QWebEnginePage</name>
    <message>
        <source>Are you sure you want to leave this page? Changes that you made may not be saved.</source>
        <translation>Are you sure you want to leave this page? Changes that you made may not be saved.</translation>
    </message>
</context>
<context>
    <name>LoadErrorPage</name>
    <message>
        <source>找不到服务器</source>
        <translation>Server not found</translation>
    </message>
    <message>
        <source>请求超时</source>
        <translation>The request timed out</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>服务器的证书无效</source>
        <translation>The server’s certificate is not valid</translation>
    </message>
    <message>
        <source>服务器返回 %1</source>
        <translation>The server answered %1</translation>
    </message>
    <message>
        <source>服务器的回答无效</source>
        <translation>The server’s answer is not valid</translation>
    </message>
    <message>
        <source>网页无法加载（错误 %1）</source>
        <translation>The page could not be loaded (error %1)</translation>
    </message>
    <message>
        <source>网页无法打开</source>
        <translation>This page cannot be opened</translation>
    </message>
</context>
<context>
    <name>Platform::HandOffConfirmer</name>
    <message>
        <source>打开外部链接</source>
        <translation>Open an outside link</translation>
    </message>
    <message>
        <source>网页要把一个 %1 地址交给系统中的程序打开：</source>
        <translation>The page wants a program on this computer to open a %1 address:</translation>
    </message>
    <message>
        <source>只在你认得并信任这个地址时打开。</source>
        <translation>Open it only if you know and trust this address.</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
