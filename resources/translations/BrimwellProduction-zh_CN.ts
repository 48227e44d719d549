<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Brimwell</source>
        <translation>关于 Brimwell</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>FlashRunnable</name>
    <message>
        <source>Flash failed</source>
        <translation>刷机失败</translation>
    </message>
    <message>
        <source>Flash cancelled</source>
        <translation>刷机已取消</translation>
    </message>
    <message>
        <source>Flash success</source>
        <translation>刷机成功</translation>
    </message>
</context>
<context>
    <name>FlashToolWindow</name>
    <message>
        <source>Flash</source>
        <translation>刷机</translation>
    </message>
    <message>
        <source>Log level</source>
        <translation>日志级别</translation>
    </message>
    <message>
        <source>Save Main
logs</source>
        <translation>保存主
日志</translation>
    </message>
    <message>
        <source>Clear logs</source>
        <translation>清除日志</translation>
    </message>
    <message>
        <source>Success:</source>
        <translation>成功：</translation>
    </message>
    <message>
        <source>Failure:</source>
        <translation>失败：</translation>
    </message>
    <message>
        <source>Interrupted:</source>
        <translation>中断：</translation>
    </message>
    <message>
        <source>Failures:</source>
        <translation>失败类型：</translation>
    </message>
    <message>
        <source>IFWI:</source>
        <translation>IFWI：</translation>
    </message>
    <message>
        <source>Enumeration:</source>
        <translation>枚举：</translation>
    </message>
    <message>
        <source>Modem:</source>
        <translation>调制解调器：</translation>
    </message>
    <message>
        <source>OS:</source>
        <translation>系统：</translation>
    </message>
    <message>
        <source>Reset Stats</source>
        <translation>重置统计</translation>
    </message>
    <message>
        <source>Main logs</source>
        <translation>主日志</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Clear infos of completed devices</source>
        <translation>清除已完成设备的信息</translation>
    </message>
    <message>
        <source>Print flash sequence</source>
        <translation>打印刷机序列</translation>
    </message>
    <message>
        <source>Show flash history</source>
        <translation>显示刷机历史</translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation>文档</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Clear all flash history</source>
        <translation>清除全部刷机历史</translation>
    </message>
    <message>
        <source>Clear list</source>
        <translation>清除列表</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>WARNING Flashing in progress, it will be stopped</source>
        <translation>警告：正在刷机，刷机将被停止</translation>
    </message>
    <message>
        <source>Are you sure?</source>
        <translation>确定吗？</translation>
    </message>
    <message>
        <source>Set log file</source>
        <translation>设置日志文件</translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation>无法写入 %1</translation>
    </message>
    <message>
        <source>Closing application</source>
        <translation>正在关闭应用程序</translation>
    </message>
</context>
<context>
    <name>QPhoneWidget</name>
    <message>
        <source>Stop flash</source>
        <translation>停止刷机</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>General properties</source>
        <translation>常规属性</translation>
    </message>
    <message>
        <source>Flash options</source>
        <translation>刷机选项</translation>
    </message>
    <message>
        <source>Do not reflash a device already flashed successfully</source>
        <translation>不重新刷写已成功刷机的设备</translation>
    </message>
    <message>
        <source>Force fastboot sparsing</source>
        <translation>强制 fastboot 分块</translation>
    </message>
    <message>
        <source>Use custom Vendor ID</source>
        <translation>使用自定义厂商 ID</translation>
    </message>
    <message>
        <source>override Dravo GP Flag</source>
        <translation>覆盖 Dravo GP 标志</translation>
    </message>
    <message>
        <source>Delay between each command execution</source>
        <translation>每条命令执行之间的延迟</translation>
    </message>
    <message>
        <source>Other options</source>
        <translation>其他选项</translation>
    </message>
    <message>
        <source>Save statistics</source>
        <translation>保存统计</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Needed for USB 3.0 support, see the user guide for details</source>
        <translation>USB 3.0 支持所需，详见用户指南</translation>
    </message>
    <message>
        <source>USB port map for USB 3.0</source>
        <translation>USB 3.0 端口映射</translation>
    </message>
    <message>
        <source>Only required on Windows versions older than Windows 8 (see user guide for mode details).</source>
        <translation>仅在早于 Windows 8 的 Windows 版本上需要（详见用户指南）。</translation>
    </message>
    <message>
        <source>Config file:</source>
        <translation>配置文件：</translation>
    </message>
    <message>
        <source>Restore default</source>
        <translation>恢复默认</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>Logs directory :</source>
        <translation>日志目录：</translation>
    </message>
    <message>
        <source>Application logs</source>
        <translation>应用程序日志</translation>
    </message>
    <message>
        <source>Filename :</source>
        <translation>文件名：</translation>
    </message>
    <message>
        <source>Device flash logs</source>
        <translation>设备刷机日志</translation>
    </message>
    <message>
        <source>Flash Result logs</source>
        <translation>刷机结果日志</translation>
    </message>
    <message>
        <source>Add log entry to any existing file</source>
        <translation>将日志条目追加到已有文件</translation>
    </message>
    <message>
        <source>Log content :</source>
        <translation>日志内容：</translation>
    </message>
    <message>
        <source>Check XML</source>
        <translation>检查 XML</translation>
    </message>
    <message>
        <source>Check JSon</source>
        <translation>检查 JSON</translation>
    </message>
    <message>
        <source>See the Brimwell documentation for further information about format and keywords</source>
        <translation>有关格式和关键字的更多信息，请参阅 Brimwell 文档</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Save statistics to csv file</source>
        <translation>将统计保存到 CSV 文件</translation>
    </message>
    <message>
        <source>USB Port Map config file</source>
        <translation>USB 端口映射配置文件</translation>
    </message>
</context>
<context>
    <name>TemplateCheck</name>
    <message>
        <source>Your log is a valid JSon document</source>
        <translation>您的日志是有效的 JSON 文档</translation>
    </message>
    <message>
        <source>Your log is NOT a valid JSon document</source>
        <translation>您的日志不是有效的 JSON 文档</translation>
    </message>
    <message>
        <source>Your log is NOT a valid JSon document
%2
Line %1</source>
        <translation>您的日志不是有效的 JSON 文档
%2
第 %1 行</translation>
    </message>
    <message>
        <source>Your log is a valid XML document</source>
        <translation>您的日志是有效的 XML 文档</translation>
    </message>
    <message>
        <source>Your log is NOT a valid XML document
%3
Line %1
Column %2</source>
        <translation>您的日志不是有效的 XML 文档
%3
第 %1 行
第 %2 列</translation>
    </message>
</context>
</TS>
