<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Brimwell</source>
        <translation>關於 Brimwell</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
</context>
<context>
    <name>FlashRunnable</name>
    <message>
        <source>Flash failed</source>
        <translation>刷機失敗</translation>
    </message>
    <message>
        <source>Flash cancelled</source>
        <translation>刷機已取消</translation>
    </message>
    <message>
        <source>Flash success</source>
        <translation>刷機成功</translation>
    </message>
</context>
<context>
    <name>FlashToolWindow</name>
    <message>
        <source>Flash</source>
        <translation>刷機</translation>
    </message>
    <message>
        <source>Log level</source>
        <translation>日誌層級</translation>
    </message>
    <message>
        <source>Save Main
logs</source>
        <translation>儲存主
日誌</translation>
    </message>
    <message>
        <source>Clear logs</source>
        <translation>清除日誌</translation>
    </message>
    <message>
        <source>Success:</source>
        <translation>成功：</translation>
    </message>
    <message>
        <source>Failure:</source>
        <translation>失敗：</translation>
    </message>
    <message>
        <source>Interrupted:</source>
        <translation>中斷：</translation>
    </message>
    <message>
        <source>Failures:</source>
        <translation>失敗類型：</translation>
    </message>
    <message>
        <source>IFWI:</source>
        <translation>IFWI：</translation>
    </message>
    <message>
        <source>Enumeration:</source>
        <translation>列舉：</translation>
    </message>
    <message>
        <source>Modem:</source>
        <translation>數據機：</translation>
    </message>
    <message>
        <source>OS:</source>
        <translation>系統：</translation>
    </message>
    <message>
        <source>Reset Stats</source>
        <translation>重設統計</translation>
    </message>
    <message>
        <source>Main logs</source>
        <translation>主日誌</translation>
    </message>
    <message>
        <source>File</source>
        <translation>檔案</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>說明</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>開啟</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>結束</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Clear infos of completed devices</source>
        <translation>清除已完成裝置的資訊</translation>
    </message>
    <message>
        <source>Print flash sequence</source>
        <translation>列印刷機序列</translation>
    </message>
    <message>
        <source>Show flash history</source>
        <translation>顯示刷機歷史</translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>About</source>
        <translation>關於</translation>
    </message>
    <message>
        <source>Clear all flash history</source>
        <translation>清除全部刷機歷史</translation>
    </message>
    <message>
        <source>Clear list</source>
        <translation>清除清單</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>WARNING Flashing in progress, it will be stopped</source>
        <translation>警告：正在刷機，刷機將被停止</translation>
    </message>
    <message>
        <source>Are you sure?</source>
        <translation>確定嗎？</translation>
    </message>
    <message>
        <source>Set log file</source>
        <translation>設定日誌檔案</translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation>無法寫入 %1</translation>
    </message>
    <message>
        <source>Closing application</source>
        <translation>正在關閉應用程式</translation>
    </message>
</context>
<context>
    <name>QPhoneWidget</name>
    <message>
        <source>Stop flash</source>
        <translation>停止刷機</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>General properties</source>
        <translation>一般屬性</translation>
    </message>
    <message>
        <source>Flash options</source>
        <translation>刷機選項</translation>
    </message>
    <message>
        <source>Do not reflash a device already flashed successfully</source>
        <translation>不重新燒錄已成功刷機的裝置</translation>
    </message>
    <message>
        <source>Force fastboot sparsing</source>
        <translation>強制 fastboot 分塊</translation>
    </message>
    <message>
        <source>Use custom Vendor ID</source>
        <translation>使用自訂廠商 ID</translation>
    </message>
    <message>
        <source>override Dravo GP Flag</source>
        <translation>覆寫 Dravo GP 旗標</translation>
    </message>
    <message>
        <source>Delay between each command execution</source>
        <translation>每個命令執行之間的延遲</translation>
    </message>
    <message>
        <source>Other options</source>
        <translation>其他選項</translation>
    </message>
    <message>
        <source>Save statistics</source>
        <translation>儲存統計</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>瀏覽</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>語言</translation>
    </message>
    <message>
        <source>Needed for USB 3.0 support, see the user guide for details</source>
        <translation>USB 3.0 支援所需，詳見使用者指南</translation>
    </message>
    <message>
        <source>USB port map for USB 3.0</source>
        <translation>USB 3.0 連接埠對應</translation>
    </message>
    <message>
        <source>Only required on Windows versions older than Windows 8 (see user guide for mode details).</source>
        <translation>僅在早於 Windows 8 的 Windows 版本上需要（詳見使用者指南）。</translation>
    </message>
    <message>
        <source>Config file:</source>
        <translation>設定檔：</translation>
    </message>
    <message>
        <source>Restore default</source>
        <translation>還原預設</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>日誌</translation>
    </message>
    <message>
        <source>Logs directory :</source>
        <translation>日誌目錄：</translation>
    </message>
    <message>
        <source>Application logs</source>
        <translation>應用程式日誌</translation>
    </message>
    <message>
        <source>Filename :</source>
        <translation>檔名：</translation>
    </message>
    <message>
        <source>Device flash logs</source>
        <translation>裝置刷機日誌</translation>
    </message>
    <message>
        <source>Flash Result logs</source>
        <translation>刷機結果日誌</translation>
    </message>
    <message>
        <source>Add log entry to any existing file</source>
        <translation>將日誌項目附加到現有檔案</translation>
    </message>
    <message>
        <source>Log content :</source>
        <translation>日誌內容：</translation>
    </message>
    <message>
        <source>Check XML</source>
        <translation>檢查 XML</translation>
    </message>
    <message>
        <source>Check JSon</source>
        <translation>檢查 JSON</translation>
    </message>
    <message>
        <source>See the Brimwell documentation for further information about format and keywords</source>
        <translation>有關格式與關鍵字的更多資訊，請參閱 Brimwell 文件</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>套用</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Save statistics to csv file</source>
        <translation>將統計儲存到 CSV 檔案</translation>
    </message>
    <message>
        <source>USB Port Map config file</source>
        <translation>USB 連接埠對應設定檔</translation>
    </message>
</context>
<context>
    <name>TemplateCheck</name>
    <message>
        <source>Your log is a valid JSon document</source>
        <translation>您的日誌是有效的 JSON 文件</translation>
    </message>
    <message>
        <source>Your log is NOT a valid JSon document</source>
        <translation>您的日誌不是有效的 JSON 文件</translation>
    </message>
    <message>
        <source>Your log is NOT a valid JSon document
%2
Line %1</source>
        <translation>您的日誌不是有效的 JSON 文件
%2
第 %1 行</translation>
    </message>
    <message>
        <source>Your log is a valid XML document</source>
        <translation>您的日誌是有效的 XML 文件</translation>
    </message>
    <message>
        <source>Your log is NOT a valid XML document
%3
Line %1
Column %2</source>
        <translation>您的日誌不是有效的 XML 文件
%3
第 %1 行
第 %2 欄</translation>
    </message>
</context>
</TS>
