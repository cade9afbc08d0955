# The Windows lane's PowerShell, here: every script parsed, and the module's decisions held to their
# cases with the Windows-only parts (registry, certificate stores, screen) faked. The certificate,
# the fixture's server and the TLS handshake are real.
#   pwsh -NoProfile -File tests/lane/Lane.Tests.ps1
Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'
$root = (Resolve-Path "$PSScriptRoot/../..").Path
Import-Module "$root/scripts/lane/Lane.psm1" -Force

$failed = 0
function Check([string]$Name, [scriptblock]$Body) {
    try { & $Body; Write-Output "ok $Name" }
    catch { $script:failed++; Write-Output "FAIL ${Name}: $($_.Exception.Message)" }
}
function Expect($Actual, $Expected, [string]$What) {
    if ("$Actual" -cne "$Expected") { throw "${What}: expected [$Expected], got [$Actual]" }
}
function Expect-Throws([scriptblock]$Body, [string]$Pattern) {
    try { & $Body } catch {
        $message = $_.Exception.Message
        if ($message -notmatch $Pattern) { throw "threw [$message], not matching [$Pattern]" }
        if ($message -match "`n") { throw "threw more than one line: [$message]" }
        return $message
    }
    throw "did not throw (expected [$Pattern])"
}

# A machine whose registry is a table of keys, each a table of values, whose root store is a list; the
# hosts file and programs are the real layer's, which work here too. -Wildcards makes its registry
# read and remove names as PowerShell's registry provider does with -Name: a pattern, so that * is
# every value.
function New-FakeMachine([hashtable]$Registry = @{}, [bool]$Elevated = $true, [switch]$Wildcards) {
    $state = @{ registry = $Registry; environment = @{}; trusted = [Collections.Generic.List[string]]::new() }
    $hive = @{}
    foreach ($entry in @($Registry.Keys)) {
        $key, $name = $entry -split '\|', 2
        if (-not $hive.ContainsKey($key)) { $hive[$key] = [ordered]@{} }
        $hive[$key][$name] = $Registry[$entry]
    }
    $state.hive = $hive
    $wildcard = [bool]$Wildcards
    $matching = {
        param($values, $pattern)
        foreach ($candidate in @($values.Keys)) { if ($(if ($wildcard) { $candidate -like $pattern } else { $candidate -ceq $pattern })) { $candidate } }
    }.GetNewClosure()
    $machine = New-WindowsMachine
    $machine.state = $state
    $machine['Test-Elevated'] = { $Elevated }.GetNewClosure()
    $machine['Get-RegistryValue'] = {
        param($Key, $Name)
        if (-not $hive.ContainsKey($Key)) { return $null }
        $found = @(& $matching $hive[$Key] $Name)
        if ($found.Count -eq 1) { $hive[$Key][$found[0]] } elseif ($found.Count) { , @($found | ForEach-Object { $hive[$Key][$_] }) }
    }.GetNewClosure()
    $machine['Get-RegistryValueNames'] = { param($Key) if ($hive.ContainsKey($Key)) { @($hive[$Key].Keys) } }.GetNewClosure()
    $machine['Set-RegistryValue'] = {
        param($Key, $Name, $Value)
        if (-not $hive.ContainsKey($Key)) { $hive[$Key] = [ordered]@{} }
        $hive[$Key][$Name] = $Value
    }.GetNewClosure()
    $machine['Remove-RegistryValue'] = {
        param($Key, $Name)
        if ($hive.ContainsKey($Key)) { foreach ($found in & $matching $hive[$Key] $Name) { $hive[$Key].Remove($found) } }
    }.GetNewClosure()
    $machine['Remove-RegistryKey'] = { param($Key) $hive.Remove($Key) }.GetNewClosure()
    $machine['Set-ProcessVariable'] = { param($Name, $Value) $state.environment[$Name] = $Value }.GetNewClosure()
    $machine['Add-RootCertificate'] = { param($Certificate) $state.trusted.Add($Certificate.Thumbprint) }.GetNewClosure()
    $machine['Remove-RootCertificate'] = { param($Thumbprint) $state.trusted.Remove($Thumbprint) | Out-Null }.GetNewClosure()
    $machine['Get-RootCertificateThumbprints'] = { @($state.trusted) }.GetNewClosure()
    $machine['Get-ScreenSize'] = { '1024x768' }
    $machine
}
# A value of the fake registry, by key and name.
function Get-FakeValue($Machine, [string]$Key, [string]$Name) {
    if ($Machine.state.hive.ContainsKey($Key) -and $Machine.state.hive[$Key].Contains($Name)) { $Machine.state.hive[$Key][$Name] }
}

Check 'every script of the lane parses' {
    $scripts = Get-ChildItem -Path "$root/scripts/lane", "$root/tests/lane" -Include *.ps1, *.psm1 -Recurse
    if ($scripts.Count -lt 2) { throw "found only $($scripts.Count) scripts" }
    foreach ($script in $scripts) {
        $tokens = $null; $errors = $null
        [Management.Automation.Language.Parser]::ParseFile($script.FullName, [ref]$tokens, [ref]$errors) | Out-Null
        if ($errors) { throw "$($script.Name):$($errors[0].Extent.StartLineNumber): $($errors[0].Message)" }
    }
}

Check 'browser arguments: an elevated host through the policy, restored as it was' {
    $policy = "$PolicyKey|tessalune.exe"
    foreach ($case in @(@{ before = $null }, @{ before = '--lang=de' })) {
        $registry = @{}
        if ($case.before) { $registry[$policy] = $case.before }
        $machine = New-FakeMachine $registry
        Set-LaneMachine $machine
        $target = Get-BrowserArgumentsTarget -Elevated (& $machine['Test-Elevated'])
        $change = Set-BrowserArguments $target '--remote-debugging-port=0'
        Expect (Get-FakeValue $machine $PolicyKey 'tessalune.exe') '--remote-debugging-port=0' 'the policy value'
        Expect $machine.state.environment.Count 0 'variables set'
        Undo-BrowserArguments $change
        Expect (@(& $machine['Get-RegistryValueNames'] $PolicyKey) -join ',') $(if ($case.before) { 'tessalune.exe' } else { '' }) 'the values after the undo'
        Expect (Get-FakeValue $machine $PolicyKey 'tessalune.exe') $case.before 'the value after the undo'
    }
}

Check 'browser arguments: a host that is not elevated through the environment' {
    $machine = New-FakeMachine -Elevated $false
    Set-LaneMachine $machine
    $change = Set-BrowserArguments (Get-BrowserArgumentsTarget -Elevated $false) '--remote-debugging-port=0'
    Expect $machine.state.hive.Count 0 'policy values written'
    Expect $machine.state.environment['WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS'] '--remote-debugging-port=0' 'the variable'
    Undo-BrowserArguments $change
    Expect $machine.state.environment['WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS'] $null 'the variable after the undo'
}

Check 'the hosts file: each name mapped once, ours taken out again and nothing else' {
    $original = @('# Copyright (c) Microsoft Corp.', '127.0.0.1 localhost', '10.0.0.5 intranet.example # office')
    $cases = @(
        @{ name = 'empty'; lines = @(); added = '127.0.0.1 tessalune.test other.tessalune.test # tessalune-lane' }
        @{ name = 'others'; lines = $original; added = '127.0.0.1 tessalune.test other.tessalune.test # tessalune-lane' }
        @{ name = 'one already there'; lines = $original + '127.0.0.1   TESSALUNE.test'; added = '127.0.0.1 other.tessalune.test # tessalune-lane' }
        @{ name = 'both there'; lines = $original + '127.0.0.1 tessalune.test other.tessalune.test'; added = $null }
        @{ name = 'no line break at the end'; lines = $original; unterminated = $true; added = '127.0.0.1 tessalune.test other.tessalune.test # tessalune-lane' }
    )
    foreach ($case in $cases) {
        $file = Join-Path ([IO.Path]::GetTempPath()) "hosts-$([guid]::NewGuid())"
        if ($case['unterminated']) { Set-Content -Path $file -Value ($case.lines -join "`n") -NoNewline }
        else { Set-Content -Path $file -Value $case.lines }
        try {
            foreach ($time in 1..2) { Add-HostsEntries $file '127.0.0.1' @('tessalune.test', 'other.tessalune.test') }
            $after = @(Get-Content $file)
            $added = @($after | Select-Object -Skip $case.lines.Count)
            Expect ($added -join '|') $case.added "$($case.name): the lines added by two runs"
            Remove-HostsEntries $file
            Expect (@(Get-Content $file) -join '|') ($case.lines -join '|') "$($case.name): the file after the removal"
        } finally { Remove-Item $file -Force }
    }
}

Check 'the hosts file: a name mapped to another address fails with one line and changes nothing' {
    $file = Join-Path ([IO.Path]::GetTempPath()) "hosts-$([guid]::NewGuid())"
    Set-Content -Path $file -Value '10.1.2.3 tessalune.test'
    try {
        Expect-Throws { Add-HostsEntries $file '127.0.0.1' @('other.tessalune.test', 'tessalune.test') } 'already maps tessalune.test to 10.1.2.3' | Out-Null
        Expect (@(Get-Content $file) -join '|') '10.1.2.3 tessalune.test' 'the file'
    } finally { Remove-Item $file -Force }
}

Check 'the runtime: missing, unreadable or too old fails with one line, its version and the policy read back' {
    Set-LaneMachine (New-FakeMachine @{ "$PolicyKey|tessalune.exe" = '--remote-debugging-port=0' })
    $cases = @(
        @{ version = $null; says = 'not installed; WebView2 Runtime not found' }
        @{ version = 'latest'; says = "version is unreadable: latest; WebView2 Runtime latest" }
        @{ version = '149.0.3996.5'; says = 'too old: 149.0.3996.5, the lane needs 150.0.0.0 or later; WebView2 Runtime 149.0.3996.5' }
    )
    foreach ($case in $cases) {
        $line = Expect-Throws { Assert-Runtime $case.version } ([regex]::Escape($case.says))
        if ($line -notmatch 'policy AdditionalBrowserArguments: tessalune\.exe=--remote-debugging-port=0, \*=\(none\)$') {
            throw "no policy read back in [$line]"
        }
    }
    foreach ($version in '150.0.0.0', '151.0.4129.12') { Assert-Runtime $version }
}

Check 'machine facts: the runtime found where it is registered, an empty registration passed over' {
    $client = '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
    $machine = New-FakeMachine @{
        "HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\$client|pv" = '0.0.0.0'
        "HKCU:\Software\Microsoft\EdgeUpdate\Clients\$client|pv"             = '151.0.4129.12'
    }
    Set-LaneMachine $machine
    $facts = Get-MachineFacts
    Expect $facts.runtimeVersion '151.0.4129.12' 'the version'
    Expect $facts.runtimeRegisteredAt "HKCU:\Software\Microsoft\EdgeUpdate\Clients\$client" 'where'
    Expect $facts.screen '1024x768' 'the screen'
}

Check 'the journal: everything the job changed is undone, the last first, the policy as it was' {
    $policy = "$PolicyKey|tessalune.exe"
    $machine = New-FakeMachine @{ $policy = '--lang=de' }
    Set-LaneMachine $machine
    $folder = Join-Path ([IO.Path]::GetTempPath()) "journal-$([guid]::NewGuid())"
    New-Item -ItemType Directory -Path $folder | Out-Null
    try {
        $journal = Join-Path $folder 'changes.jsonl'
        $hosts = Join-Path $folder 'hosts'
        Set-Content -Path $hosts -Value '127.0.0.1 localhost'
        Add-HostsEntries $hosts '127.0.0.1' @('tessalune.test')
        Add-LaneChange $journal @{ kind = 'hosts' }
        & $machine['Add-RootCertificate'] ([pscustomobject]@{ Thumbprint = 'AB12' })
        Add-LaneChange $journal @{ kind = 'certificate'; thumbprint = 'AB12' }
        Add-LaneChange $journal (Set-BrowserArguments 'policy' '--remote-debugging-port=0')
        $said = @(Undo-LaneChanges $journal $hosts)
        Expect $said.Count 3 'changes undone'
        Expect (Get-FakeValue $machine $PolicyKey 'tessalune.exe') '--lang=de' 'the policy value'
        Expect $machine.state.trusted.Count 0 'certificates trusted'
        Expect (@(Get-Content $hosts) -join '|') '127.0.0.1 localhost' 'the hosts file'
        Expect (Test-Path $journal) $false 'the journal kept'
        Undo-LaneChanges $journal $hosts
    } finally { Remove-Item -Recurse -Force $folder }
}

Check 'the manifest as a CTest file: arguments and environment arrive as written, the time limit holds' {
    $folder = Join-Path ([IO.Path]::GetTempPath()) "ctest-$([guid]::NewGuid())"
    New-Item -ItemType Directory -Path "$folder/tests/bin" | Out-Null
    try {
        $program = "$folder/tests/bin/show"
        Set-Content -Path $program -Value "#!/bin/sh`nfor a in `"`$@`"; do printf '%s\n' `"`$a`"; done >`"`$0.out`"`nprintf '%s\n' `"`$LANE_VALUE`" >>`"`$0.out`"`n[ `"`$1`" != slow ] || sleep 5"
        chmod +x $program
        $odd = @('two words', 'semi;colon', 'quote "x"', '$HOME', 'back\slash', 'bracket ]] ]=] [[', '')
        $manifest = [pscustomobject]@{ tests = @(
            [pscustomobject]@{ name = 'Odd.Texts'; program = 'bin/show'; arguments = $odd; environment = @('LANE_VALUE=a;b'); timeout = 60; serial = $true }
            [pscustomobject]@{ name = 'Slow.One'; program = 'bin/show'; arguments = @('slow'); environment = @(); timeout = 1; serial = $false }
        ) }
        Set-Content -Path "$folder/CTestTestfile.cmake" -Value (ConvertTo-CTestFile $manifest "$folder/tests")
        ctest --test-dir $folder --output-junit "$folder/junit.xml" 2>&1 | Out-Null
        Expect ((Get-Content "$program.out") -join '|') 'slow|' 'the slow test started'
        ctest --test-dir $folder -R Odd 2>&1 | Out-Null
        Expect $LASTEXITCODE 0 'the status of the odd texts'
        Expect ((Get-Content "$program.out") -join '|') (($odd + 'a;b') -join '|') 'what the program got'
        $junit = [xml](Get-Content -Raw "$folder/junit.xml")
        $outcomes = $junit.testsuite.testcase | ForEach-Object { "$($_.name)=$($_.status)" }
        Expect ($outcomes -join ',') 'Odd.Texts=run,Slow.One=fail' 'the JUnit results'
    } finally { Remove-Item -Recurse -Force $folder }
}

# Where a script reaches Windows other than through the layer (Windows.psm1): programs started, cmdlets
# beyond the plain ones below, a path taken as a pattern, Windows' own types and their calls. One line
# each, FILE:LINE: what.
$plainCommands = @('Import-Module', 'Join-Path', 'Split-Path', 'Resolve-Path', 'Test-Path', 'Get-Content', 'Set-Content',
    'Add-Content', 'New-Item', 'Copy-Item', 'Remove-Item', 'Get-ChildItem', 'ConvertTo-Json', 'ConvertFrom-Json', 'Select-Object',
    'Where-Object', 'ForEach-Object', 'Sort-Object', 'Out-Null', 'Write-Output', 'Start-Sleep', 'Get-Date', 'Set-StrictMode',
    'Export-ModuleMember', 'Get-Command')
$pathCommands = @('Resolve-Path', 'Test-Path', 'Get-Content', 'Set-Content', 'Add-Content', 'Copy-Item', 'Remove-Item', 'Get-ChildItem')
$windowsTypes = '^(System\.)?(Microsoft\.Win32|Security\.Cryptography\.X509Certificates\.X509Store|Diagnostics\.Process|Windows\.Forms|Drawing|Security\.Principal|Runtime\.InteropServices)'
$windowsMembers = @('Kill', 'WaitForExit', 'Start', 'SetEnvironmentVariable', 'GetValue', 'SetValue', 'DeleteValue', 'OpenSubKey',
    'CreateSubKey', 'DeleteSubKeyTree', 'OpenBaseKey', 'CopyFromScreen')
function Get-WindowsReach([Management.Automation.Language.Ast]$Ast, [string]$File, [string[]]$LaneCommands) {
    $at = { param($node) "${File}:$($node.Extent.StartLineNumber)" }
    # `& $name` runs a script block where $name holds one (assigned one, or a [scriptblock] parameter),
    # and Invoke-Machine's `& $script:Machine[$Call]` runs the layer's; any other `&` starts a program.
    $blocks = @($Ast.FindAll({ $args[0] -is [Management.Automation.Language.AssignmentStatementAst] -and
                $args[0].Right.Extent.Text -match '^\{' }, $true) | ForEach-Object { $_.Left.VariablePath.UserPath })
    $blocks += @($Ast.FindAll({ $args[0] -is [Management.Automation.Language.ParameterAst] -and $args[0].StaticType -eq [scriptblock] }, $true) |
                ForEach-Object { $_.Name.VariablePath.UserPath })
    $own = @($Ast.FindAll({ $args[0] -is [Management.Automation.Language.FunctionDefinitionAst] }, $true) | ForEach-Object Name)
    foreach ($node in $Ast.FindAll({ $args[0] -is [Management.Automation.Language.CommandAst] }, $true)) {
        $name = $node.GetCommandName()
        $first = $node.CommandElements[0]
        if (-not $name -and ($first.Extent.Text -eq '$script:Machine[$Call]' -or
                ($first -is [Management.Automation.Language.VariableExpressionAst] -and $blocks -contains $first.VariablePath.UserPath))) { continue }
        if (-not $name) { "$(& $at $node): a program started directly: $($node.Extent.Text)"; continue }
        if ($LaneCommands -contains $name -or $own -contains $name) { continue }
        if ($plainCommands -notcontains $name) { "$(& $at $node): $name"; continue }
        $parameters = @($node.CommandElements | Where-Object { $_ -is [Management.Automation.Language.CommandParameterAst] } | ForEach-Object ParameterName)
        if ($pathCommands -contains $name -and $parameters -notcontains 'LiteralPath') { "$(& $at $node): $name takes its path as a pattern" }
    }
    foreach ($node in $Ast.FindAll({ $args[0] -is [Management.Automation.Language.TypeExpressionAst] -or $args[0] -is [Management.Automation.Language.TypeConstraintAst] }, $true)) {
        if ($node.TypeName.FullName -match $windowsTypes) { "$(& $at $node): [$($node.TypeName.FullName)]" }
    }
    foreach ($node in $Ast.FindAll({ $args[0] -is [Management.Automation.Language.InvokeMemberExpressionAst] }, $true)) {
        if ($windowsMembers -contains $node.Member.Extent.Text) { "$(& $at $node): .$($node.Member.Extent.Text)()" }
    }
}

Check 'the layer is the only place the lane reaches Windows' {
    $lane = @(Get-Command -Module Lane, Windows | ForEach-Object Name)
    $scripts = Get-ChildItem -LiteralPath "$root/scripts/lane" -Filter '*.ps*1' | Where-Object Name -ne 'Windows.psm1'
    if ($scripts.Count -lt 8) { throw "found only $($scripts.Count) scripts" }
    $reach = foreach ($script in $scripts) {
        $tokens = $null; $errors = $null
        Get-WindowsReach ([Management.Automation.Language.Parser]::ParseFile($script.FullName, [ref]$tokens, [ref]$errors)) $script.Name $lane
    }
    if ($reach) { throw "reached past the layer: $($reach -join '; ')" }
    # And each way past it is seen.
    $cases = @(
        @{ text = 'Get-ItemProperty -Path $key -Name "*"'; says = 'Get-ItemProperty' }
        @{ text = 'Remove-ItemProperty -Path $key -Name "*"'; says = 'Remove-ItemProperty' }
        @{ text = 'Get-Item -LiteralPath "HKLM:\Software"'; says = 'Get-Item' }
        @{ text = 'Start-Process msiexec.exe -Wait'; says = 'Start-Process' }
        @{ text = '& $probe close webview'; says = 'a program started directly' }
        @{ text = 'node driver.mjs'; says = ': node' }
        @{ text = 'Add-Type -AssemblyName System.Windows.Forms'; says = 'Add-Type' }
        @{ text = 'Get-Content -Path $hosts'; says = 'Get-Content takes its path as a pattern' }
        @{ text = '[Microsoft.Win32.Registry]::LocalMachine.OpenSubKey("x")'; says = '[Microsoft.Win32.Registry]' }
        @{ text = '[System.Security.Cryptography.X509Certificates.X509Store]::new("Root", "LocalMachine")'; says = 'X509Store' }
        @{ text = '[Environment]::SetEnvironmentVariable("A", "b", "Process")'; says = '.SetEnvironmentVariable()' }
        @{ text = '$process.Kill()'; says = '.Kill()' }
    )
    foreach ($case in $cases) {
        $found = @(Get-WindowsReach ([Management.Automation.Language.Parser]::ParseInput($case.text, [ref]$null, [ref]$null)) 'case' $lane)
        if (-not ($found -match [regex]::Escape($case.says))) { throw "[$($case.text)] not seen (saw [$($found -join '; ')])" }
    }
}

Check 'the self-check: a layer that behaves passes every call, under names with a space, brackets and a star' {
    $folder = Join-Path ([IO.Path]::GetTempPath()) "self-check-$([guid]::NewGuid())"
    New-Item -ItemType Directory -Path $folder | Out-Null
    try {
        $machine = New-FakeMachine @{ 'HKLM:\Software\Other|*' = 'kept' }
        Set-LaneMachine $machine
        $said = @(Test-WindowsCalls 'HKLM:\Software\Scratch [*] 1' (Join-Path $folder 'hosts [self-check]') $folder)
        Expect $said.Count 10 'ok lines'
        Expect (Get-FakeValue $machine 'HKLM:\Software\Other' '*') 'kept' 'the value of another key'
        Expect $machine.state.hive.ContainsKey('HKLM:\Software\Scratch [*] 1') $false 'the scratch key left'
        Expect (Test-Path -LiteralPath (Join-Path $folder 'hosts [self-check]')) $false 'the scratch file left'
    } finally { Remove-Item -Recurse -Force -LiteralPath $folder }
}

Check 'the self-check: a registry that reads names as patterns fails with one line per call, naming it' {
    $folder = Join-Path ([IO.Path]::GetTempPath()) "self-check-$([guid]::NewGuid())"
    New-Item -ItemType Directory -Path $folder | Out-Null
    try {
        Set-LaneMachine (New-FakeMachine -Wildcards)
        try { Test-WindowsCalls 'HKLM:\Software\Scratch' (Join-Path $folder 'hosts') $folder | Out-Null; throw 'it passed' }
        catch { $lines = @($_.Exception.Message -split "`n") }
        Expect $lines.Count 2 "lines [$($lines -join ' / ')]"
        if ($lines[0] -notmatch '^lane: self-check: Get-RegistryValue misbehaved: the value named \* read back as \[--one\|--every \[program\]\|--other\], not \[--every \[program\]\]$') { throw "the read's line: $($lines[0])" }
        if ($lines[1] -notmatch '^lane: self-check: Remove-RegistryValue misbehaved: removing the value named \* left \[\], not \[other\|tessalune\.exe\]$') { throw "the removal's line: $($lines[1])" }
    } finally { Remove-Item -Recurse -Force -LiteralPath $folder }
}

Check 'a call into Windows that fails says which, in one line' {
    $machine = New-FakeMachine
    $machine['Get-RegistryValue'] = { param($Key, $Name) throw "Requested registry access is not allowed.`nmore" }
    Set-LaneMachine $machine
    Expect-Throws { Get-PolicyReadBack } '^lane: Get-RegistryValue HKLM:\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments tessalune\.exe failed: Requested registry access is not allowed\. more$' | Out-Null
}

$work = Join-Path ([IO.Path]::GetTempPath()) "lane-tests-$([guid]::NewGuid())"
$servers = @()
try {
    $made = New-LaneCertificate @('tessalune.test', 'other.tessalune.test') $work

    Check 'the certificate: the names, for server use' {
        $certificate = $made.Certificate
        $names = $certificate.Extensions | Where-Object { $_ -is [Security.Cryptography.X509Certificates.X509SubjectAlternativeNameExtension] } |
            ForEach-Object { $_.EnumerateDnsNames() }
        Expect ($names -join ',') 'tessalune.test,other.tessalune.test' 'the alternative names'
        $uses = $certificate.Extensions | Where-Object { $_ -is [Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension] } |
            ForEach-Object { $_.EnhancedKeyUsages } | ForEach-Object Value
        Expect ($uses -join ',') '1.3.6.1.5.5.7.3.1' 'the key uses'
        $fromFile = [Security.Cryptography.X509Certificates.X509Certificate2]::CreateFromPemFile($made.CertificateFile, $made.KeyFile)
        Expect $fromFile.Thumbprint $certificate.Thumbprint 'the PEM files'
        Expect $made.SpkiHash.Length 44 'the key hash (base64 of SHA-256)'
    }

    $fixture = Start-Fixture 'node' "$root/tests/chromium/fixture.mjs" $made.CertificateFile $made.KeyFile 0 $work
    $servers += $fixture.Process

    Check 'a real TLS client accepts the fixture under each name, trusting the certificate alone' {
        foreach ($name in 'tessalune.test', 'other.tessalune.test') { Test-TlsAccepted $name $fixture.Port $made.Certificate }
    }

    Check 'a certificate refused fails with one line naming it' {
        Expect-Throws { Test-TlsAccepted 'elsewhere.test' $fixture.Port $made.Certificate } 'certificate for elsewhere\.test was refused.*not for elsewhere\.test' | Out-Null
        $stranger = New-LaneCertificate @('tessalune.test') (Join-Path $work 'stranger')
        Expect-Throws { Test-TlsAccepted 'tessalune.test' $fixture.Port $stranger.Certificate } 'certificate for tessalune\.test was refused' | Out-Null
    }

    Check 'the fixture cannot bind its port: one line naming the port and why' {
        Expect-Throws { Start-Fixture 'node' "$root/tests/chromium/fixture.mjs" $made.CertificateFile $made.KeyFile $fixture.Port (Join-Path $work 'second') } "fixture could not serve on port $($fixture.Port): fixture: cannot listen on 127\.0\.0\.1:$($fixture.Port): EADDRINUSE" | Out-Null
    }
} finally {
    foreach ($server in $servers) { if (-not $server.HasExited) { $server.Kill() } }
    Remove-Item -Recurse -Force $work -ErrorAction SilentlyContinue
}

# The Installer package's checks: which validator runs the ICEs, what its report says, and what a
# failed upgrade must leave.
Check 'ICE validation: smoke.exe first, then msival2.exe, else one line saying why not' {
    $cases = @(
        @{ smoke = 'C:\WiX\bin\smoke.exe'; msival2 = 'C:\MsiVal2\msival2.exe'; tool = 'smoke.exe'; arguments = '-nologo|C:\r\p.msi' }
        @{ smoke = ''; msival2 = 'C:\MsiVal2\msival2.exe'; tool = 'msival2.exe'; arguments = 'C:\r\p.msi|C:\MsiVal2\darice.cub' }
    )
    foreach ($case in $cases) {
        $command = Get-IceCommand $case.smoke $case.msival2 'C:\r\p.msi'
        Expect $command.Tool $case.tool 'the tool'
        Expect ($command.Arguments -join '|') $case.arguments "$($case.tool)'s arguments"
    }
    $none = Get-IceCommand '' '' 'C:\r\p.msi'
    Expect $none.Tool '' 'the tool where there is none'
    if ($none.Reason -notmatch "^ICE validation cannot run on this runner: neither WiX v3's smoke\.exe .* nor msival2\.exe" -or $none.Reason -match "`n") {
        throw "the reason: [$($none.Reason)]"
    }
}

Check 'ICE validation: errors fail with one line, warnings pass, a validator that could not run fails' {
    $smokeWarning = 'C:\r\p.msi : warning SMOK1076 : ICE61: This product should remove only older versions of itself. The Maximum version is not less than the current product. (1.0.0 1.0.0)'
    $smokeError = 'C:\r\p.msi : error SMOK0204 : ICE60: The file tessalune.exe is Versioned. It cannot be hashed'
    $msival2Error = "ICE63`tERROR`tSome action falls between InstallInitialize and RemoveExistingProducts.`tInstallExecuteSequence`tSequence`tProcessComponents"
    $cases = @(
        @{ name = 'a clean report'; output = 'Windows Installer XML Toolset Validator version 3.14'; status = 0; found = ''; verdict = '' }
        @{ name = 'a warning only'; output = $smokeWarning; status = 0; found = 'warning ICE61'; verdict = '' }
        @{ name = 'smoke.exe: an error and a warning'; output = "$smokeWarning`r`n$smokeError"; status = 204; found = 'warning ICE61|error ICE60'
           verdict = 'lane: ICE validation: 1 error, the first ICE60: The file tessalune.exe is Versioned. It cannot be hashed' }
        @{ name = 'msival2.exe: an error and an informational line'; output = "ICE01`tINFO`tCalled at 12:00.`n$msival2Error"; status = 0
           found = 'info ICE01|error ICE63'; verdict = 'lane: ICE validation: 1 error, the first ICE63: Some action falls between InstallInitialize and RemoveExistingProducts. InstallExecuteSequence Sequence ProcessComponents' }
        @{ name = 'an ICE that could not run'; output = "smoke.exe : error SMOK0217 : Error executing ICE action 'ICE01'."; status = 217
           found = 'error SMOK0217'; verdict = "lane: ICE validation: 1 error, the first SMOK0217: Error executing ICE action 'ICE01'." }
        @{ name = 'a failed run that names nothing'; output = "Cannot open the database.`n"; status = 1; found = ''
           verdict = 'lane: ICE validation: smoke.exe ended with status 1 and named no error: Cannot open the database.' }
    )
    foreach ($case in $cases) {
        $findings = @(ConvertFrom-IceReport $case.output)
        Expect (($findings | ForEach-Object { "$($_.Level) $($_.Check)" }) -join '|') $case.found "$($case.name): the findings"
        Expect (Get-IceVerdict $findings $case.status 'smoke.exe' $case.output) $case.verdict "$($case.name): the verdict"
    }
}

Check 'ICE validation, the whole step: a stand-in smoke.exe''s report decides, and a runner without one says why' {
    $work = Join-Path ([IO.Path]::GetTempPath()) "ice-$([guid]::NewGuid())"
    $wix = Join-Path $work 'wix'
    New-Item -ItemType Directory -Force -Path (Join-Path $work 'artifact/installer'), (Join-Path $wix 'bin') | Out-Null
    Set-Content -LiteralPath (Join-Path $work 'artifact/installer/tessalune-1.0.0.msi') -Value 'a package'
    # It says what it was given, then what the case has it report.
    Set-Content -LiteralPath (Join-Path $wix 'bin/smoke.exe') -Value "#!/bin/sh`necho `"given: `$*`"`nprintf '%s\n' `"`$ICE_REPORT`"`nexit `"`$ICE_STATUS`""
    chmod +x (Join-Path $wix 'bin/smoke.exe')
    $warning = 'p.msi : warning SMOK1076 : ICE61: This product should remove only older versions of itself.'
    $cases = @(
        @{ name = 'a warning'; wix = $wix; report = $warning; status = 0; exit = 0
           out = "the package passed Microsoft's consistency checks with smoke.exe: no error, 1 warning (ice/report.txt)"; err = ''; file = 'findings.json' }
        @{ name = 'an error'; wix = $wix; report = "$warning`np.msi : error SMOK0204 : ICE60: The file tessalune.exe is Versioned. It cannot be hashed"; status = 204; exit = 1
           out = 'error ICE60: The file tessalune.exe is Versioned. It cannot be hashed'
           err = 'lane: ICE validation: 1 error, the first ICE60: The file tessalune.exe is Versioned. It cannot be hashed (all of it: ice/report.txt)'; file = 'findings.json' }
        @{ name = 'no validator'; wix = ''; report = ''; status = 0; exit = 0
           out = "lane: ICE validation cannot run on this runner: neither WiX v3's smoke.exe"; err = ''; file = 'not-run.txt' }
    )
    $saved = @{ WIX = $env:WIX; PATH = $env:PATH }
    try {
        foreach ($case in $cases) {
            $results = Join-Path $work "results-$($case.name -replace ' ', '-')"
            $env:WIX = $case.wix; $env:ICE_REPORT = $case.report; $env:ICE_STATUS = $case.status
            $env:PATH = (Split-Path (Get-Command sh).Source)
            $out = & (Join-Path $PSHOME 'pwsh') -NoProfile -NonInteractive -File "$root/scripts/lane/ice-validation.ps1" -Artifact (Join-Path $work 'artifact') -Results $results 2>(Join-Path $work 'err.txt')
            $exit = $LASTEXITCODE
            $env:PATH = $saved.PATH
            Expect $exit $case.exit "$($case.name): the status"
            if (($out -join "`n") -notmatch [regex]::Escape($case.out)) { throw "$($case.name): printed [$($out -join '|')]" }
            Expect ((Get-Content -LiteralPath (Join-Path $work 'err.txt')) -join '|') $case.err "$($case.name): the error line"
            if (-not (Test-Path -LiteralPath (Join-Path $results "ice/$($case.file)"))) { throw "$($case.name): no ice/$($case.file)" }
            if ($case.wix) {
                $report = Get-Content -Raw -LiteralPath (Join-Path $results 'ice/report.txt')
                # The ICEs ran on the copy in the results, never on the artifact's package.
                if ($report -notmatch [regex]::Escape("given: -nologo $(Join-Path $results 'ice/tessalune-1.0.0.msi')")) { throw "$($case.name): the report: [$report]" }
            }
        }
    } finally {
        $env:WIX = $saved.WIX; $env:PATH = $saved.PATH
        Remove-Item -Recurse -Force -LiteralPath $work
    }
}

Check 'upgrades: the failed upgrade''s log must show the removal right after InstallInitialize and the failure after the copy' {
    $start = { param($actions) ($actions | ForEach-Object { "Action start 10:00:00: $_." }) -join "`r`n" }
    $copy = 'MSI (s) (A0:B4) [10:00:01:000]: Executing op: FileCopy(SourceName=tessalune.exe,SourceCabKey=tessalune.exe,DestName=tessalune.exe,Attributes=512,FileSize=463360)'
    $fail = 'MSI (s) (A0:B4) [10:00:02:000]: Executing op: CustomActionSchedule(Action=FailAfterFiles,ActionType=3106,Source=C:\Program Files\Tessalune\,Target="C:\Windows\system32\cmd.exe" /c exit 1,)'
    $inside = & $start @('InstallValidate', 'InstallInitialize', 'RemoveExistingProducts', 'InstallInitialize', 'ProcessComponents', 'InstallFiles', 'FailAfterFiles')
    $before = & $start @('InstallValidate', 'RemoveExistingProducts', 'InstallInitialize', 'ProcessComponents', 'InstallFiles', 'FailAfterFiles')
    $cases = @(
        @{ name = 'as it must be'; log = "$inside`r`n$copy`r`n$fail"; says = '' }
        @{ name = 'the removal in a transaction of its own'; log = "$before`r`n$copy`r`n$fail"; says = 'does not show RemoveExistingProducts right after InstallInitialize' }
        @{ name = 'the failure before the copy'; log = "$inside`r`n$fail`r`n$copy"; says = 'shows FailAfterFiles run before tessalune.exe was copied' }
        @{ name = 'no copy'; log = "$inside`r`n$fail"; says = 'shows no copy of tessalune.exe' }
        @{ name = 'no failing action'; log = "$inside`r`n$copy"; says = 'shows no run of FailAfterFiles' }
    )
    foreach ($case in $cases) {
        $found = Test-FailedUpgradeLog $case.log 'FailAfterFiles' 'tessalune.exe'
        if ($case.says) { if ($found -notmatch [regex]::Escape($case.says)) { throw "$($case.name): [$found]" } }
        else { Expect $found '' $case.name }
    }
}

Check 'upgrades: what each row must leave, each fault one line' {
    $whole = @{ 'tessalune.exe' = $true; 'WebView2Loader.dll' = $true }
    $cases = @(
        @{ name = 'rolled back'; kept = 'installed'; status = 1603; expected = 1603; installed = @('installed'); same = $whole; faults = '' }
        @{ name = 'the failing upgrade went through'; kept = 'installed'; status = 0; expected = 1603; installed = @('failing')
           same = @{ 'tessalune.exe' = $false; 'WebView2Loader.dll' = $true }
           faults = 'row: msiexec status 0, not 1603|row: installed: failing, not installed alone|row: tessalune.exe is not installed''s byte for byte' }
        @{ name = 'the removal not rolled back'; kept = 'installed'; status = 1603; expected = 1603; installed = @(); same = @{ 'tessalune.exe' = $false; 'WebView2Loader.dll' = $false }
           faults = 'row: installed: nothing, not installed alone|row: tessalune.exe is not installed''s byte for byte|row: WebView2Loader.dll is not installed''s byte for byte' }
        @{ name = 'the old version left beside the new'; kept = 'upgrade'; status = 0; expected = 0; installed = @('installed', 'upgrade'); same = $whole
           faults = 'row: installed: installed, upgrade, not upgrade alone' }
        @{ name = 'the rebuilt package refused'; kept = 'rebuilt'; status = 1638; expected = 0; installed = @('upgrade'); same = @{ 'tessalune.exe' = $false; 'WebView2Loader.dll' = $false }
           faults = 'row: msiexec status 1638, not 0|row: installed: upgrade, not rebuilt alone|row: tessalune.exe is not rebuilt''s byte for byte|row: WebView2Loader.dll is not rebuilt''s byte for byte' }
    )
    foreach ($case in $cases) {
        $faults = @(Get-InstallFaults 'row' $case.status $case.expected $case.installed $case.kept $case.same)
        Expect ($faults -join '|') $case.faults $case.name
    }
}

if ($failed) { Write-Output "$failed failed"; exit 1 }
