<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>Dummy: doWork -&gt; Sprache:</source>
        <translation>EN doWork -&gt; language:</translation>
    </message>
    <message>
        <source>Ja</source>
        <translation>EN yes</translation>
    </message>
</context>
</TS>
