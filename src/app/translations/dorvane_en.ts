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
    <name>CountLine</name>
    <message>
        <source>Dorvane已分享 %1 个资源</source>
        <translation>Resources shared on Dorvane: %1</translation>
    </message>
    <message>
        <source>当前共有 %1 资源</source>
        <translation>Resources in total: %1</translation>
    </message>
    <message>
        <source>搜索到 %1 资源</source>
        <translation>Resources found: %1</translation>
    </message>
</context>
<context>
    <name>CountdownWindow</name>
    <message>
        <source>倒计时</source>
        <translation>Countdown</translation>
    </message>
    <message>
        <source>主窗口打开前剩余的秒数</source>
        <translation>Seconds left before the main window opens</translation>
    </message>
    <message>
        <source>启动画面</source>
        <translation>Splash screen</translation>
    </message>
    <message>
        <source>程序载入时显示的图片</source>
        <translation>Picture shown while the program loads</translation>
    </message>
    <message>
        <source>倒计时10秒载入程序</source>
        <translation>Loading in 10 seconds</translation>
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
    <name>MainWindow</name>
    <message>
        <source>分类</source>
        <translation>Category</translation>
    </message>
    <message>
        <source>标题</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>请输入关键字</source>
        <translation>Enter a keyword</translation>
    </message>
    <message>
        <source>搜索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>下载地址</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>选择需要下载的资源,下载地址会在下方显示!</source>
        <translation>Select the resource to download; its download addresses appear in the list on the right!</translation>
    </message>
    <message>
        <source>移动到自己喜欢的下载方式选中即可</source>
        <translation>Move to the download method you prefer and select it</translation>
    </message>
    <message>
        <source>上一页</source>
        <translation>Previous page</translation>
    </message>
    <message>
        <source>下一页</source>
        <translation>Next page</translation>
    </message>
    <message>
        <source>搜索类型</source>
        <translation>Search type</translation>
    </message>
    <message>
        <source>按分类或按标题搜索</source>
        <translation>Search by category or by title</translation>
    </message>
    <message>
        <source>关键字</source>
        <translation>Keyword</translation>
    </message>
    <message>
        <source>要搜索的关键字；点击会清空</source>
        <translation>The keyword to search for; clicking clears it</translation>
    </message>
    <message>
        <source>按关键字和搜索类型搜索资源</source>
        <translation>Search the resources by keyword and search type</translation>
    </message>
    <message>
        <source>清空关键字，重新列出第一页</source>
        <translation>Clear the keyword and list the first page again</translation>
    </message>
    <message>
        <source>资源数</source>
        <translation>Resource count</translation>
    </message>
    <message>
        <source>服务器报告的资源数，或请求失败的原因</source>
        <translation>The number of resources the server reports, or why the request failed</translation>
    </message>
    <message>
        <source>右侧列表的标题</source>
        <translation>Caption of the list on the right</translation>
    </message>
    <message>
        <source>资源列表</source>
        <translation>Resource list</translation>
    </message>
    <message>
        <source>列出上一页资源</source>
        <translation>List the previous page of resources</translation>
    </message>
    <message>
        <source>列出下一页资源</source>
        <translation>List the next page of resources</translation>
    </message>
    <message>
        <source>资源介绍</source>
        <translation>Resource description</translation>
    </message>
    <message>
        <source>所选资源的介绍页面</source>
        <translation>Description page of the selected resource</translation>
    </message>
    <message>
        <source>复制下载地址</source>
        <translation>Copy download address</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Dorvane正式版</source>
        <translation>Dorvane Official Release</translation>
    </message>
    <message>
        <source>请求失败：内存不足，无法读取响应</source>
        <translation>Request failed: not enough memory to read the response</translation>
    </message>
    <message>
        <source>正在等待服务器响应……按 Esc 取消</source>
        <translation>Waiting for the server to respond… Press Esc to cancel</translation>
    </message>
</context>
<context>
    <name>Platform::DesktopOpener</name>
    <message>
        <source>未打开：不支持的下载地址</source>
        <translation>Not opened: unsupported download address</translation>
    </message>
    <message>
        <source>未打开：系统找不到能打开此地址的程序</source>
        <translation>Not opened: no program on this system can open this address</translation>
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
<context>
    <name>Platform::HttpTransfer</name>
    <message>
        <source>请求已取消</source>
        <translation>Request cancelled</translation>
    </message>
    <message>
        <source>请求失败：请求超时</source>
        <translation>Request failed: timed out</translation>
    </message>
    <message>
        <source>请求失败：网络错误</source>
        <translation>Request failed: network error</translation>
    </message>
    <message>
        <source>请求失败：服务器返回 %1</source>
        <translation>Request failed: the server answered %1</translation>
    </message>
    <message>
        <source>请求失败：响应头过大</source>
        <translation>Request failed: response headers too large</translation>
    </message>
    <message>
        <source>请求失败：响应过大</source>
        <translation>Request failed: response too large</translation>
    </message>
    <message>
        <source>请求失败：响应长度无效</source>
        <translation>Request failed: invalid response length</translation>
    </message>
    <message>
        <source>请求失败：响应编码无效</source>
        <translation>Request failed: invalid response encoding</translation>
    </message>
    <message>
        <source>请求失败：传输中断</source>
        <translation>Request failed: transfer interrupted</translation>
    </message>
    <message>
        <source>请求失败：内存不足，无法读取响应</source>
        <translation>Request failed: not enough memory to read the response</translation>
    </message>
    <message>
        <source>请求失败：无法连接服务器</source>
        <translation>Request failed: cannot connect to the server</translation>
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
    <name>ResourceList</name>
    <message>
        <source>分类</source>
        <translation>Category</translation>
    </message>
    <message>
        <source>标题</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>收录时间</source>
        <translation>Date added</translation>
    </message>
    <message>
        <source>下载地址</source>
        <translation>Download address</translation>
    </message>
    <message>
        <source>id</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>浏览地址</source>
        <translation>Page address</translation>
    </message>
    <message>
        <source>复制标题</source>
        <translation>Copy title</translation>
    </message>
    <message>
        <source>复制密码</source>
        <translation>Copy password</translation>
    </message>
    <message>
        <source>复制浏览地址</source>
        <translation>Copy page address</translation>
    </message>
</context>
</TS>
