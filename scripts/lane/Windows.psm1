# Every call the Windows lane makes into Windows itself: the registry, the hosts file, the machine's
# root store, programs, the desktop. Thin and literal: a key, a value name, a path or an argument is
# used as exactly the text given, never as a pattern (the registry provider's -Name and -Path are
# wildcards, so a value named * would be every value; here it is the value named *). No decision is
# made here: Lane.psm1 makes them, calling these through Invoke-Machine, and self-check.ps1 proves
# each on the runner before a step leans on it. No other script of the lane reaches Windows
# (tests/lane/Lane.Tests.ps1 holds them to that).
Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'

# 'HKLM:\Software\...' or 'HKCU:\Software\...' as the hive's 64-bit view and the subkey's path.
function Split-RegistryKey([string]$Key) {
    if ($Key -notmatch '^(HKLM|HKCU):\\(.+)$') { throw "not a registry key of HKLM: or HKCU:: $Key" }
    $hive = if ($Matches[1] -eq 'HKLM') { 'LocalMachine' } else { 'CurrentUser' }
    [pscustomobject]@{ Base = [Microsoft.Win32.RegistryKey]::OpenBaseKey($hive, 'Registry64'); Path = $Matches[2] }
}

# The value's data, or $null when the key or the value is not there.
function Get-RegistryValue([string]$Key, [string]$Name) {
    $split = Split-RegistryKey $Key
    $opened = $split.Base.OpenSubKey($split.Path, $false)
    if (-not $opened) { return $null }
    try { $opened.GetValue($Name, $null, 'DoNotExpandEnvironmentNames') } finally { $opened.Dispose() }
}

function Get-RegistryValueNames([string]$Key) {
    $split = Split-RegistryKey $Key
    $opened = $split.Base.OpenSubKey($split.Path, $false)
    if (-not $opened) { return }
    try { $opened.GetValueNames() } finally { $opened.Dispose() }
}

# A text value (REG_SZ), the key made where it is missing.
function Set-RegistryValue([string]$Key, [string]$Name, [string]$Value) {
    $split = Split-RegistryKey $Key
    $opened = $split.Base.CreateSubKey($split.Path, $true)
    try { $opened.SetValue($Name, $Value, 'String') } finally { $opened.Dispose() }
}

# That one value; nothing when it is not there.
function Remove-RegistryValue([string]$Key, [string]$Name) {
    $split = Split-RegistryKey $Key
    $opened = $split.Base.OpenSubKey($split.Path, $true)
    if (-not $opened) { return }
    try { $opened.DeleteValue($Name, $false) } finally { $opened.Dispose() }
}

# A key of our own with all it holds (the self-check's scratch key).
function Remove-RegistryKey([string]$Key) {
    $split = Split-RegistryKey $Key
    $split.Base.DeleteSubKeyTree($split.Path, $false)
}

# The hosts file as one text ('' when it is not there), and written back whole, without a byte-order
# mark, as Windows writes it.
function Read-HostsFile([string]$Path) {
    if (-not [IO.File]::Exists($Path)) { return '' }
    [IO.File]::ReadAllText($Path)
}

function Write-HostsFile([string]$Path, [string]$Text) {
    [IO.File]::WriteAllText($Path, $Text, [Text.UTF8Encoding]::new($false))
}

function Open-RootStore {
    $store = [Security.Cryptography.X509Certificates.X509Store]::new('Root', 'LocalMachine')
    $store.Open('ReadWrite')
    $store
}

function Add-RootCertificate([Security.Cryptography.X509Certificates.X509Certificate2]$Certificate) {
    $store = Open-RootStore
    try { $store.Add($Certificate) } finally { $store.Close() }
}

# The certificate with that thumbprint, and no other.
function Remove-RootCertificate([string]$Thumbprint) {
    $store = Open-RootStore
    try { foreach ($certificate in @($store.Certificates)) { if ($certificate.Thumbprint -eq $Thumbprint) { $store.Remove($certificate) } } }
    finally { $store.Close() }
}

function Get-RootCertificateThumbprints {
    $store = [Security.Cryptography.X509Certificates.X509Store]::new('Root', 'LocalMachine')
    $store.Open('ReadOnly')
    try { $store.Certificates | ForEach-Object Thumbprint } finally { $store.Close() }
}

# A program's command line from its arguments, each arriving whole (the rules by which Windows
# programs split their command line: quotes around any with a space, tab or quote; backslashes
# doubled before a quote).
function ConvertTo-CommandLine([string[]]$ArgumentList) {
    $quoted = foreach ($argument in $ArgumentList) {
        if ($argument -and $argument -notmatch '[\s"]') { $argument; continue }
        '"' + ($argument -replace '(\\*)"', '$1$1\"' -replace '(\\+)$', '$1$1') + '"'
    }
    $quoted -join ' '
}

# Runs a program to its end: its status, and what it wrote (standard output, then standard error),
# or with -Show its output straight into the job's log. -TimeoutSeconds ends it when it takes longer,
# with status -1.
function Invoke-Program([string]$FilePath, [string[]]$ArgumentList = @(), [int]$TimeoutSeconds = 0, [switch]$Show) {
    $start = [Diagnostics.ProcessStartInfo]::new($FilePath)
    foreach ($argument in $ArgumentList) { $start.ArgumentList.Add($argument) }
    $start.UseShellExecute = $false
    $start.RedirectStandardOutput = -not $Show
    $start.RedirectStandardError = -not $Show
    $process = [Diagnostics.Process]::Start($start)
    try {
        $out = if ($Show) { $null } else { $process.StandardOutput.ReadToEndAsync() }
        $err = if ($Show) { $null } else { $process.StandardError.ReadToEndAsync() }
        $bound = if ($TimeoutSeconds -gt 0) { $TimeoutSeconds * 1000 } else { -1 }
        if (-not $process.WaitForExit($bound)) {
            $process.Kill($true)
            $process.WaitForExit()
            return [pscustomobject]@{ Status = -1; Output = "ended after $TimeoutSeconds s" }
        }
        $process.WaitForExit()
        $output = if ($Show) { '' } else { ($out.Result + $err.Result).TrimEnd() }
        [pscustomobject]@{ Status = $process.ExitCode; Output = $output }
    } finally { $process.Dispose() }
}

# Starts a program that runs on beside the script, its output into files; Stop-Program ends it and
# what it started.
function Start-Program([string]$FilePath, [string[]]$ArgumentList, [string]$OutputFile, [string]$ErrorFile) {
    $line = if ($ArgumentList) { @{ ArgumentList = ConvertTo-CommandLine $ArgumentList } } else { @{} }
    Start-Process -FilePath $FilePath @line -PassThru -NoNewWindow -RedirectStandardOutput $OutputFile -RedirectStandardError $ErrorFile
}

# Whether the program ended within the time.
function Wait-Program([Diagnostics.Process]$Process, [int]$Seconds) {
    $Process.WaitForExit($Seconds * 1000)
}

function Stop-Program([Diagnostics.Process]$Process) {
    if (-not $Process.HasExited) { $Process.Kill($true); $Process.WaitForExit() }
}

# This PowerShell's own program, to start another.
function Get-PowerShellPath { Join-Path $PSHOME $(if ($IsWindows) { 'pwsh.exe' } else { 'pwsh' }) }

function Test-Elevated {
    $identity = [Security.Principal.WindowsIdentity]::GetCurrent()
    ([Security.Principal.WindowsPrincipal]$identity).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
}

function Get-ScreenSize {
    Add-Type -AssemblyName System.Windows.Forms
    $bounds = [Windows.Forms.Screen]::PrimaryScreen.Bounds
    "$($bounds.Width)x$($bounds.Height)"
}

# This process's environment, which the programs it starts inherit.
function Set-ProcessVariable([string]$Name, [string]$Value) {
    [Environment]::SetEnvironmentVariable($Name, $Value, 'Process')
}

# The whole desktop (a window's own picture leaves the WebView2 area blank).
function Save-DesktopPicture([string]$Path) {
    Add-Type -AssemblyName System.Windows.Forms, System.Drawing
    $bounds = [Windows.Forms.SystemInformation]::VirtualScreen
    $picture = [Drawing.Bitmap]::new($bounds.Width, $bounds.Height)
    $graphics = [Drawing.Graphics]::FromImage($picture)
    try {
        $graphics.CopyFromScreen($bounds.Location, [Drawing.Point]::Empty, $bounds.Size)
        $picture.Save($Path, [Drawing.Imaging.ImageFormat]::Png)
    } finally { $graphics.Dispose(); $picture.Dispose() }
}

# The window of the class brought to the front and clicked in the middle, as a person gives a page the
# focus (Chromium reads the clipboard only for a focused document): nothing when it came to the front,
# else what went wrong. The runner's console may hold the front: the Alt key's press lets a process
# that is not in front hand it on.
function Set-WindowFocus([string]$Class) {
    if (-not ('Lane.User32' -as [type])) {
        Add-Type -Namespace Lane -Name User32 -MemberDefinition @'
[DllImport("user32.dll", CharSet = CharSet.Unicode)] public static extern IntPtr FindWindowW(string windowClass, string caption);
[DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr window, int command);
[DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr window);
[DllImport("user32.dll")] public static extern IntPtr GetForegroundWindow();
[DllImport("user32.dll")] public static extern bool GetClientRect(IntPtr window, out Area area);
[DllImport("user32.dll")] public static extern bool ClientToScreen(IntPtr window, ref Point point);
[DllImport("user32.dll")] public static extern bool SetCursorPos(int x, int y);
[DllImport("user32.dll")] public static extern void keybd_event(byte key, byte scan, uint flags, UIntPtr extra);
[DllImport("user32.dll")] public static extern void mouse_event(uint flags, uint x, uint y, uint data, UIntPtr extra);
public struct Area { public int Left, Top, Right, Bottom; }
public struct Point { public int X, Y; }
'@
    }
    $window = [Lane.User32]::FindWindowW($Class, $null)
    if ($window -eq [IntPtr]::Zero) { return "no window of class $Class" }
    [Lane.User32]::ShowWindow($window, 9) | Out-Null                      # SW_RESTORE
    [Lane.User32]::keybd_event(0x12, 0, 0, [UIntPtr]::Zero)              # VK_MENU down, up
    [Lane.User32]::keybd_event(0x12, 0, 2, [UIntPtr]::Zero)
    [Lane.User32]::SetForegroundWindow($window) | Out-Null
    $area = [Lane.User32+Area]::new()
    [Lane.User32]::GetClientRect($window, [ref]$area) | Out-Null
    $middle = [Lane.User32+Point]::new()
    $middle.X = [int](($area.Right - $area.Left) / 2); $middle.Y = [int](($area.Bottom - $area.Top) / 2)
    [Lane.User32]::ClientToScreen($window, [ref]$middle) | Out-Null
    [Lane.User32]::SetCursorPos($middle.X, $middle.Y) | Out-Null
    [Lane.User32]::mouse_event(0x2, 0, 0, 0, [UIntPtr]::Zero)            # MOUSEEVENTF_LEFTDOWN, LEFTUP
    [Lane.User32]::mouse_event(0x4, 0, 0, 0, [UIntPtr]::Zero)
    if ([Lane.User32]::GetForegroundWindow() -ne $window) { return "the window of class $Class did not come to the front" }
    ''
}

Export-ModuleMember -Function Get-RegistryValue, Get-RegistryValueNames, Set-RegistryValue, Remove-RegistryValue, Remove-RegistryKey,
    Read-HostsFile, Write-HostsFile, Add-RootCertificate, Remove-RootCertificate, Get-RootCertificateThumbprints,
    ConvertTo-CommandLine, Invoke-Program, Start-Program, Wait-Program, Stop-Program, Get-PowerShellPath, Test-Elevated, Get-ScreenSize, Set-ProcessVariable,
    Save-DesktopPicture, Set-WindowFocus
